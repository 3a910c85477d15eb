/*
 * Builds the Service from the command line and returns its exec result as the exit code.
 */
#include "service/Service.h"

int main(int argc, char** argv)
{
    Service service(argc, argv);
    return service.exec();
}
