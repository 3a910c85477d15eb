import QtQuick 2.15
import QtQuick.Controls 2.15
import CustomWidgets 1.0

// The popover's content without effects (safe mode), dark, with tiles in the user's accent colour. While the service cannot take the
// user's choices the list is blurred and a message says why.
Rectangle {
    id: root
    objectName: "mainInterface"
    readonly property int dp: Math.max(1, Math.round(popover.dpiRatio))
    property alias appList: appList
    property alias topToolbar: topToolbar
    property alias bottomToolbar: bottomToolbar
    color: userExperience.startMenuColor
    state: window.overlayVisible ? "overlay" : "normal"

    Column {
        anchors.fill: parent
        spacing: 0

        TopToolbar {
            id: topToolbar
            objectName: "topToolbar"
            dp: root.dp
            width: parent.width
        }

        QuickLineSeparator {
            width: parent.width
            height: 1 * root.dp
            color: "#77CCCCCC"
        }

        Item {
            id: content
            objectName: "content"
            width: parent.width
            height: parent.height - topToolbar.height - 1 * root.dp - bottomSeparator.height - bottomToolbar.height

            Item {
                id: listArea
                objectName: "listArea"
                anchors.fill: parent

                Text {
                    id: hint
                    objectName: "hint"
                    width: parent.width
                    height: 22 * root.dp
                    leftPadding: 12 * root.dp
                    rightPadding: 8 * root.dp
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("INTERNET ACCESS ALLOWED FOR:")
                    color: "#FFFFFF"
                    font.family: "Segoe UI"
                    font.pointSize: 8
                    renderType: Text.NativeRendering
                }

                ScrollView {
                    id: scrollView
                    anchors.top: hint.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    enabled: !window.overlayVisible
                    clip: true
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    ListView {
                        id: appList
                        objectName: "appList"
                        model: appListModel
                        boundsBehavior: Flickable.StopAtBounds
                        delegate: ApplicationListItem { dp: root.dp }
                    }
                }
            }

            // Rendering without effects: a plain veil stands where the blur would be.
            Rectangle {
                id: veil
                objectName: "overlayVeil"
                anchors.fill: listArea
                color: root.color
                visible: opacity > 0
                opacity: 0
            }

            Text {
                id: overlayText
                objectName: "overlayText"
                anchors.centerIn: parent
                width: parent.width * 0.85
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: window.overlayMessage
                color: "#FFFFFF"
                font.family: "Segoe UI"
                font.pointSize: 11
                renderType: Text.NativeRendering
                visible: opacity > 0
                opacity: 0
            }
        }

        QuickLineSeparator {
            id: bottomSeparator
            width: parent.width
            height: 1 * root.dp
            color: "#77CCCCCC"
        }

        BottomToolbar {
            id: bottomToolbar
            objectName: "bottomToolbar"
            dp: root.dp
            width: parent.width
        }
    }

    states: [
        State {
            name: "normal"
            PropertyChanges { target: listArea; opacity: 1.0 }
            PropertyChanges { target: veil; opacity: 0 }
            PropertyChanges { target: overlayText; opacity: 0 }
        },
        State {
            name: "overlay"
            PropertyChanges { target: listArea; opacity: 0.55 }
            PropertyChanges { target: veil; opacity: 0.75 }
            PropertyChanges { target: overlayText; opacity: 1.0 }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "opacity"; duration: 350 }
    }
}
