import QtQuick 2.15
import QtQuick.Controls 2.15
import CustomWidgets 1.0

// The counter shown in the list ("This session", "Today", "This month") and the total since its start.
Item {
    id: root
    property int dp: 1
    property color textColor: "#FFFFFF"
    property color popupColor: userExperience.startMenuColor
    property color popupTextColor: "#FFFFFF"
    property alias counterBox: counterBox
    height: 36 * dp

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6 * root.dp

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Data used")
            color: root.textColor
            font.family: "Segoe UI"
            font.pointSize: 9
            renderType: Text.NativeRendering
        }

        ComboBox {
            id: counterBox
            objectName: "counterBox"
            anchors.verticalCenter: parent.verticalCenter
            width: 110 * root.dp
            height: 24 * root.dp
            model: [qsTr("This session"), qsTr("Today"), qsTr("This month")]
            // The shown choice is the window's, not the click's: a choice only asks for it.
            currentIndex: window.selectedCounter
            font.family: "Segoe UI"
            font.pointSize: 9
            onActivated: {
                window.requestedCounter = index
                currentIndex = Qt.binding(function () { return window.selectedCounter })
            }

            contentItem: Text {
                objectName: "counterText"
                leftPadding: 2 * root.dp
                text: counterBox.displayText
                font: counterBox.font
                color: userExperience.accentColor
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                renderType: Text.NativeRendering
            }
            indicator: QuickArrow {
                x: counterBox.width - width - 2 * root.dp
                y: (counterBox.height - height) / 2
                width: 12 * root.dp
                height: 8 * root.dp
                color: userExperience.accentColor
            }
            background: Item {
                implicitWidth: 110 * root.dp
                implicitHeight: 24 * root.dp
            }
            delegate: ItemDelegate {
                id: choice
                width: counterBox.width
                height: 26 * root.dp
                highlighted: counterBox.highlightedIndex === index
                contentItem: Text {
                    text: modelData
                    font: counterBox.font
                    color: index === counterBox.currentIndex ? userExperience.accentColor : root.popupTextColor
                    verticalAlignment: Text.AlignVCenter
                    renderType: Text.NativeRendering
                }
                background: Rectangle {
                    color: choice.highlighted ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                }
            }
            popup: Popup {
                y: counterBox.height
                width: counterBox.width
                implicitHeight: Math.min(contentItem.implicitHeight, 600 * root.dp)
                padding: 1
                contentItem: ListView {
                    clip: true
                    implicitHeight: contentHeight
                    model: counterBox.popup.visible ? counterBox.delegateModel : null
                    currentIndex: counterBox.highlightedIndex
                }
                background: Rectangle {
                    color: root.popupColor
                    border.color: "#55888888"
                }
            }
        }
    }

    Text {
        objectName: "totalText"
        anchors.right: parent.right
        anchors.rightMargin: 12 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        text: window.totalDataSinceReset
        color: root.textColor
        font.family: "Segoe UI"
        font.pointSize: 9
        renderType: Text.NativeRendering
    }
}
