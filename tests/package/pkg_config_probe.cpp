// Built from the bindings' pkg-config flags alone: the package's headers compile and
// its library links and loads. Prints the interface it was built against.
#include <aidl/vendor/pelk/hardware/transport/ITransport.h>

#include <cstdio>

using aidl::vendor::pelk::hardware::transport::ITransport;

int main() {
    // A null binder is no ITransport: this runs the library's code, not only its header.
    const bool empty = ITransport::fromBinder(ndk::SpAIBinder()) == nullptr;
    std::printf("%s: interface version %d, hash %s\n", ITransport::descriptor,
                int(ITransport::version), ITransport::hash.c_str());
    return empty ? 0 : 1;
}
