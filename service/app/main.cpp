#include "Pitwarden.h"

int main(int argc, char** argv) {
  return Pitwarden::main(argc, argv);
}
