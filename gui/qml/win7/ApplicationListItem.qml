import QtQuick 2.15
import QtQuick.Controls 2.15

// One application: a check box that shows whether it may use the network and switches it, with a separator
// above every row but the first.
Item {
    id: root
    property int dp: 1
    readonly property bool allowed: model.enabled
    width: ListView.view ? ListView.view.width : 300 * dp
    height: 50 * dp

    Image {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1 * root.dp
        source: "qrc:/images/ListSeparator.png"
        visible: index > 0
    }

    CheckBox {
        id: check
        objectName: "appCheck"
        anchors.left: parent.left
        anchors.leftMargin: 6 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        checked: root.allowed
        onClicked: {
            model.enabled = !root.allowed
            checked = Qt.binding(function () { return root.allowed })
        }
    }

    Image {
        id: icon
        objectName: "appIcon"
        anchors.left: check.right
        anchors.leftMargin: 2 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        width: 32 * root.dp
        height: 32 * root.dp
        sourceSize.width: 32 * root.dp
        sourceSize.height: 32 * root.dp
        source: "image://appIcon/" + model.icon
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
        anchors.rightMargin: 12 * root.dp
        anchors.verticalCenter: parent.verticalCenter
        text: model.traffic
        color: root.allowed ? "#000000" : "#FF888888"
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
        color: root.allowed ? "#000000" : "#FF888888"
        font.family: "Segoe UI"
        font.pointSize: 9
        renderType: Text.NativeRendering
    }
}
