#include <iostream>

#include "tool/tool_main.h"

int main(int argc, char** argv) {
    return lh::tool::RunTool(argc, argv, std::cout, std::cerr);
}
