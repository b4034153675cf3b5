// A program that ends through std::terminate after an exception, linked with the terminate
// handler of the Windows executables, to show what that handler reports.
#include <stdexcept>

namespace {

void Fail()
{
    throw std::runtime_error("the probe's failure");
}

} // namespace

int main()
{
    // An exception that leaves a noexcept function ends the program through the handler.
    []() noexcept { Fail(); }();
}
