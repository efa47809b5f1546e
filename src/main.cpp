#include "startup.hpp"
#include "std_descriptors.hpp"

int main() {
    tolvane::open_closed_standard_descriptors();
    tolvane::run();
}
