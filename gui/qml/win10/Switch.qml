import QtQuick 2.15

// The global switch: shows isActive, follows requestedActive, and tells userToggled() when the user flips it by
// a click or by dragging the knob.
Item {
    id: root
    property int dp: 1
    property bool requestedActive: false
    property bool isActive: false
    property color activeColor: userExperience.accentColor
    property color inactiveColor: "#FFFFFF"
    property color knobColor: "#FFFFFF"
    property int knobSize: 10 * dp
    readonly property real leftX: (height - knobSize) / 2
    readonly property real rightX: width - (height - knobSize) / 2 - knobSize
    signal userToggled(bool active)

    width: 44 * dp
    height: 20 * dp
    state: !enabled ? "disabled" : (mouseArea.drag.active ? "drag" : (isActive ? "on" : "off"))
    onRequestedActiveChanged: isActive = requestedActive
    onIsActiveChanged: settle()
    onEnabledChanged: settle()
    onWidthChanged: settle()
    Component.onCompleted: {
        isActive = requestedActive
        settle()
    }

    // The knob goes to the end of the shown state: right when on, left when off or disabled.
    function settle() {
        knob.x = (isActive && enabled) ? rightX : leftX
    }

    function flip() {
        isActive = !isActive
        userToggled(isActive)
    }

    Rectangle {
        id: background
        objectName: "switchBackground"
        anchors.fill: parent
        radius: height / 2
        border.width: 2 * root.dp
        border.color: root.inactiveColor
        color: "transparent"
    }

    Rectangle {
        id: knob
        objectName: "knob"
        width: root.knobSize
        height: root.knobSize
        radius: width / 2
        y: (root.height - height) / 2
        color: root.knobColor
        Behavior on x {
            enabled: !mouseArea.drag.active
            NumberAnimation { duration: 100; easing.type: Easing.OutQuad }
        }
    }

    MouseArea {
        id: mouseArea
        objectName: "switchArea"
        anchors.fill: parent
        drag.target: knob
        drag.axis: Drag.XAxis
        drag.minimumX: root.leftX
        drag.maximumX: root.rightX
        property bool dragged: false
        onPressed: dragged = false
        onPositionChanged: if (drag.active) dragged = true
        onReleased: {
            if (!dragged) {
                root.flip()
                return
            }
            // Released at the end it already shows: nothing changes; anywhere else the switch flips.
            var atLeft = knob.x <= root.leftX + 0.5
            var atRight = knob.x >= root.rightX - 0.5
            if ((atLeft && !root.isActive) || (atRight && root.isActive))
                root.settle()
            else
                root.flip()
        }
    }

    states: [
        State {
            name: "on"
            PropertyChanges { target: background; color: root.activeColor; border.color: root.activeColor }
            PropertyChanges { target: knob; color: "#FFFFFF" }
        },
        State {
            name: "off"
            PropertyChanges { target: background; color: "transparent"; border.color: root.inactiveColor }
            PropertyChanges { target: knob; color: root.knobColor }
        },
        State {
            name: "disabled"
            PropertyChanges { target: background; color: "transparent"; border.color: "#555555" }
            PropertyChanges { target: knob; color: "#555555" }
        },
        State {
            name: "drag"
            PropertyChanges {
                target: background
                color: root.isActive ? root.activeColor : "transparent"
                border.color: root.isActive ? root.activeColor : root.inactiveColor
            }
        }
    ]

    transitions: Transition {
        ColorAnimation { duration: 100 }
    }
}
