// The platform half of the open file: one backend file per OS implements it.
// Handles are opaque numbers here; OS types stay in the backends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

using NativeFile = std::intptr_t;

// Read access, shared for reading only; nothing when it cannot be opened.
std::optional<NativeFile> nativeOpenForReading(std::string_view path);
// Read and write access, shared for reading only; creates the file when it
// does not exist and leaves an existing one as it is.
std::optional<NativeFile> nativeOpenForWriting(std::string_view path);
// One platform read; 0 at the end of the file or when the read failed.
std::size_t nativeRead(NativeFile file, std::span<std::uint8_t> into);
// One platform write; the count the platform reports (0 on failure).
std::size_t nativeWrite(NativeFile file, std::span<const std::uint8_t> from);
// Moves the position: from the start of the file, or from where it is now.
void nativeSeekFromStart(NativeFile file, std::int64_t offset);
void nativeSeekFromCurrent(NativeFile file, std::int64_t offset);
// Ends the file at the current position.
bool nativeEndHere(NativeFile file);
void nativeClose(NativeFile file);

// How many platform writes have been made; tests count them.
std::uint64_t nativeWriteCount();
