#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    if (argc < 2) {
        std::printf("tarnwick: no mode given\n");
        return 1;
    }
    return 1;
}
