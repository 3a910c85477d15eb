#include "gui/CommandLineOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

CommandLineOptions CommandLineOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption listOption(
        {QStringLiteral("l"), QStringLiteral("list")},
        QCoreApplication::translate("CommandLineOptions", "Application authorization list to use"),
        QStringLiteral("file"));
    parser.addOption(listOption);

    CommandLineOptions options;
    // A parse error is not shown to the user; the options that were recognised still count.
    parser.parse(arguments);
    if (parser.isSet(listOption))
        options.listFile = parser.value(listOption);
    return options;
}
