import QtQuick 2.15
import QtQuick.Controls 2.15

// The settings button's menu: each entry triggers the window's action of the same role.
Menu {
    id: menu
    property int dp: 1
    property color textColor: "#FFFFFF"
    property color backgroundColor: "#1F1F1F"
    property color highlightColor: "#0000C8"

    component Entry: MenuItem {
        id: entry
        property var menuAction
        // The menu (or submenu) that holds the entry, with the look's sizes and colours.
        readonly property var look: entry.menu ? entry.menu : ({ "dp": 1, "textColor": "#000000", "highlightColor": "#CCCCCC" })
        text: menuAction ? menuAction.text : ""
        checkable: menuAction ? menuAction.checkable : false
        checked: menuAction ? menuAction.checked : false
        font.family: "Segoe UI"
        font.pointSize: 9
        onTriggered: if (menuAction) menuAction.trigger()
        contentItem: Text {
            leftPadding: entry.checkable ? 18 * entry.look.dp : 0
            text: (entry.checkable && entry.checked ? "\u2713 " : "") + entry.text.replace("&", "")
            font: entry.font
            color: entry.look.textColor
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitWidth: 170 * entry.look.dp
            implicitHeight: 26 * entry.look.dp
            color: entry.highlighted ? entry.look.highlightColor : "transparent"
        }
    }

    background: Rectangle {
        implicitWidth: 170 * menu.dp
        color: menu.backgroundColor
        border.color: "#55888888"
    }
    // The entry that opens the sorting submenu.
    delegate: MenuItem {
        id: submenuEntry
        font.family: "Segoe UI"
        font.pointSize: 9
        contentItem: Text {
            text: submenuEntry.text
            font: submenuEntry.font
            color: menu.textColor
            verticalAlignment: Text.AlignVCenter
        }
        arrow: Text {
            x: submenuEntry.width - width - 8 * menu.dp
            anchors.verticalCenter: parent.verticalCenter
            text: "›"
            font: submenuEntry.font
            color: menu.textColor
        }
        background: Rectangle {
            implicitWidth: 170 * menu.dp
            implicitHeight: 26 * menu.dp
            color: submenuEntry.highlighted ? menu.highlightColor : "transparent"
        }
    }

    Entry { objectName: "aboutEntry"; menuAction: _aboutAction }
    Entry { objectName: "settingsEntry"; menuAction: _settingsAction }
    Menu {
        id: sortMenu
        title: qsTr("Sort apps by   ")
        property int dp: menu.dp
        property color textColor: menu.textColor
        property color highlightColor: menu.highlightColor
        background: Rectangle {
            implicitWidth: 140 * menu.dp
            color: menu.backgroundColor
            border.color: "#55888888"
        }
        Entry { objectName: "sortByDataEntry"; menuAction: _sortAppsByDataAction }
        Entry { objectName: "sortByNameEntry"; menuAction: _sortAppsByNameAction }
    }
    MenuSeparator {
        contentItem: Rectangle { implicitHeight: 1 * menu.dp; color: "#55888888" }
    }
    Entry { objectName: "supportEntry"; menuAction: _supportAction }
    Entry { objectName: "debugEntry"; menuAction: _debugAction }
    MenuSeparator {
        contentItem: Rectangle { implicitHeight: 1 * menu.dp; color: "#55888888" }
    }
    Entry { objectName: "quitEntry"; menuAction: _quitAction }
}
