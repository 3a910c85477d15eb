import QtQuick 2.15

// The switch, the product's title and the settings menu.
Item {
    id: root
    property int dp: 1
    property alias globalSwitch: globalSwitch
    property alias settingsMenu: settingsMenu
    height: 36 * dp

    Switch {
        id: globalSwitch
        objectName: "globalSwitch"
        dp: root.dp
        anchors.left: parent.left
        anchors.leftMargin: 12 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        enabled: window.switchEnabled
        requestedActive: window.filterEnabled
        onUserToggled: window.filterEnabled = active
    }

    Image {
        id: title
        anchors.centerIn: parent
        height: Math.min(20 * root.dp, root.height - 12 * root.dp)
        fillMode: Image.PreserveAspectFit
        source: "qrc:/images/LorvantaTitleWhite.png"
        smooth: true
    }

    Image {
        id: settingsButton
        objectName: "settingsButton"
        width: 20 * root.dp
        height: 20 * root.dp
        anchors.right: parent.right
        anchors.rightMargin: 10 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        source: root.dp > 1 ? "qrc:/images/SettingsWhite@2x.png" : "qrc:/images/SettingsWhite.png"
        opacity: settingsArea.containsMouse ? 1.0 : 0.8
        MouseArea {
            id: settingsArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: settingsMenu.popup(settingsButton, 0, settingsButton.height)
        }
    }

    SettingsMenu {
        id: settingsMenu
        dp: root.dp
        textColor: "#FFFFFF"
        backgroundColor: userExperience.startMenuColor
        highlightColor: userExperience.accentColor
    }
}
