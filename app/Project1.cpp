/*
 * Starts Qt and runs the window program with its command line and built-in upload address.
 */
#include "app/program_start.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    return tovelin::startWindowProgram(QCoreApplication::arguments(), TOVELIN_UPLOAD_URL);
}
