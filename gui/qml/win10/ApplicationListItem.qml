import QtQuick 2.15

// One application: a tile in the accent colour while it may use the network, grey when not; a click anywhere
// on the tile switches it.
Item {
    id: root
    property int dp: 1
    readonly property bool allowed: model.enabled
    width: ListView.view ? ListView.view.width : 300 * dp
    height: 50 * dp

    Rectangle {
        id: tile
        objectName: "tile"
        anchors.fill: parent
        anchors.leftMargin: 7 * root.dp
        anchors.rightMargin: 7 * root.dp
        anchors.topMargin: 1 * root.dp
        anchors.bottomMargin: 2 * root.dp
        color: root.allowed ? userExperience.accentColor : "#5578838D"

        Image {
            id: icon
            objectName: "appIcon"
            anchors.left: parent.left
            anchors.leftMargin: 8 * root.dp
            anchors.verticalCenter: parent.verticalCenter
            width: 32 * root.dp
            height: 32 * root.dp
            sourceSize.width: 32 * root.dp
            sourceSize.height: 32 * root.dp
            source: "image://appIcon/" + model.icon
            asynchronous: false
            visible: root.allowed
        }

        // A refused application's icon loses its colour: drawn in grey from the icon's own texture, without a layer
        // or an effect object per row.
        ShaderEffect {
            objectName: "appIconDesaturated"
            anchors.fill: icon
            visible: !root.allowed
            property variant source: icon
            fragmentShader: "
                varying highp vec2 qt_TexCoord0;
                uniform sampler2D source;
                uniform lowp float qt_Opacity;
                void main() {
                    lowp vec4 c = texture2D(source, qt_TexCoord0);
                    lowp float grey = dot(c.rgb, vec3(0.299, 0.587, 0.114));
                    gl_FragColor = vec4(grey, grey, grey, c.a) * qt_Opacity;
                }"
        }

        Text {
            id: traffic
            objectName: "trafficText"
            anchors.right: parent.right
            anchors.rightMargin: 10 * root.dp
            anchors.verticalCenter: parent.verticalCenter
            text: model.traffic
            color: root.allowed ? "#FFFFFF" : "#FFAAAAAA"
            font.family: "Segoe UI"
            font.pointSize: 9
            renderType: Text.NativeRendering
        }

        Text {
            id: name
            objectName: "nameText"
            anchors.left: icon.right
            anchors.leftMargin: 10 * root.dp
            anchors.right: traffic.left
            anchors.rightMargin: 8 * root.dp
            anchors.verticalCenter: parent.verticalCenter
            text: model.name
            elide: Text.ElideRight
            color: root.allowed ? "#FFFFFF" : "#FFAAAAAA"
            font.family: "Segoe UI"
            font.pointSize: 9
            renderType: Text.NativeRendering
        }

        MouseArea {
            objectName: "tileArea"
            anchors.fill: parent
            onClicked: model.enabled = !root.allowed
        }
    }
}
