// A console program that ends with the exit code given as its argument, to show that the
// Wine wrapper passes a program's exit code on.
#include <cstdlib>

int main(int argc, char* argv[]) {
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
