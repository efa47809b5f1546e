#include "lib.hpp"

int main() { tolvane::run(); }
