// krv2: the upload handler. Everything happens in the start-up module; every way out
// passes through its shutdown.
#include "processor/startup.h"

int main(int argc, char** argv) {
    krv::runKrv2(argc, argv);
}
