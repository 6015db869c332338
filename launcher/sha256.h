// SHA-256 (FIPS 180-4) of files and bytes, as 64 lowercase hexadecimal digits. The block
// function is chosen at run time: the processor's SHA extensions where it has them, else
// portable code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Which block function hashes: the best this processor has, or one named (for tests and
// the benchmark). Asking for the extensions on a processor without them gives an empty text.
enum class Sha256Engine { Best, Portable, Extensions };

// Whether this processor has the SHA extensions (and the SSE4.1 they are used with).
bool Sha256HasExtensions();

// The digest of a file's bytes, read in pieces of 1 MiB and shared with other readers and
// writers while it is read; an empty text when the file cannot be opened.
std::string Sha256File(const std::filesystem::path& path, Sha256Engine engine = Sha256Engine::Best);

// The digest of bytes in memory.
std::string Sha256Bytes(std::string_view bytes, Sha256Engine engine = Sha256Engine::Best);
