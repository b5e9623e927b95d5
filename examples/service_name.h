// The name the example service is published under, known to both programs.
#pragma once

inline constexpr char kServiceName[] = "vendor.pelk.hardware.transport.ITransport/example";
