// What the processor the program runs on offers, for the kernels that are
// chosen once at start (the column loop, the byte census, base64): one
// probe, so that every kernel asks the same question the same way.
#pragma once

namespace quelmar {

// Whether the processor runs AVX2 instructions. False off x86-64 (ARM,
// WebAssembly) and with compilers that have no probe. Asked of the
// processor once, at the first call; safe to call while statics are
// initialised.
bool processorHasAvx2();

}  // namespace quelmar
