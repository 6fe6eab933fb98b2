/*
 * Hands the command line to startup::Main and exits with its status.
 */
#include "program.h"

int main(int argc, char *argv[])
{
    return startup::Main(argc, argv);
}
