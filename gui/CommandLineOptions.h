#pragma once

#include <QString>
#include <QStringList>

// What the client's command line asks for; handed on to the application list.
struct CommandLineOptions
{
    // The application list file given with -list (or -l); empty when none.
    QString listFile;

    // Parses the arguments (the program name first) in single-dash word mode. An unknown or malformed
    // option is ignored: the client starts with what could be read.
    static CommandLineOptions parse(const QStringList& arguments);
};
