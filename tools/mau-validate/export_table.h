// Reading the names that a shared library exports from the file itself, without loading it
// and without outside tools: the dynamic symbols of an ELF file, or the export table of a
// PE file (a DLL).
//
//   mau::validate::ExportTable table;
//   std::string error;
//   if (!mau::validate::ReadExportTable("lib/libmau-discord-rp.so", &table, &error)) {
//     std::fprintf(stderr, "%s\n", error.c_str());  // "<path>: not an ELF or PE file"
//     return 1;
//   }
//   // table.format "ELF64", table.machine "x86-64", table.names {"load_mau_discord_rp"}
//
// The file is read into memory once (at most 1 GiB) and every offset, size and count in it
// is checked against the file before use, so a damaged or hostile file gives an error, never
// a crash or a read outside the file.
#pragma once

#include <string>
#include <vector>

namespace mau::validate {

// What a library file exports, read from the file itself without loading it.
struct ExportTable {
  std::string format;              // "ELF64", "ELF32", "PE32+", "PE32"
  std::string machine;             // "x86-64", "i386", "aarch64"... or "machine 0x..."
  std::vector<std::string> names;  // exported names, in file order
};

// Reads the exported names of the shared library at path (UTF-8; opened with the wide API
// on Windows) into *table.
//
// ELF: the defined global, weak and unique symbols of default or protected visibility in
// the dynamic symbol table, found through the section headers or, when they list none,
// through the dynamic segment. Absolute symbols (the version names of a version script)
// are not exports.
// PE: the names of the export table, then each export that has only an ordinal as
// "#<ordinal>". A DLL without an export table exports nothing, which is not an error.
//
// Returns false, with a reason that names the path in *error, when the file cannot be read,
// is neither ELF nor PE, is larger than 1 GiB, or is malformed (a table that runs past the
// end of the file, a name that is not terminated inside its table, more than 1,000,000
// names). Never throws except std::bad_alloc.
[[nodiscard]] bool ReadExportTable(const std::string& path, ExportTable* table, std::string* error);

}  // namespace mau::validate
