// Main of the test programs that build no widgets.
#include "platform/core/testing/run_tests.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return lumetra_testing::RunTestsChecked();
}
