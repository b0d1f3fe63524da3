// One fault of the kind the first argument names, or none: the checks of scripts/sanitize
// must end the program with their own exit code on each.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    const char *fault = argc > 1 ? argv[1] : "";
    if (std::strcmp(fault, "use-after-free") == 0) {
        auto *freed = new int(7);
        delete freed;
        return *static_cast<volatile int *>(freed) == 7 ? 0 : 3;
    }
    if (std::strcmp(fault, "signed-overflow") == 0) {
        volatile int largest = INT_MAX;
        // argc - 1 is 1 here, which the compiler cannot know.
        const int sum = largest + (argc - 1);
        return sum < 0 ? 0 : 3;
    }
    if (std::strcmp(fault, "leak") == 0) {
        // On a thread that ends, so no stack or register still holds the address.
        std::thread([] {
            void *volatile lost = std::malloc(64);
            (void)lost;
        }).join();
    }
    return 0;
}
