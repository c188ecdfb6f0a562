/*
 * Reads a library file whole, up to 256 MiB, and fills an ExportTable with its format, its machine
 * and the names it exports. ReadExportTable picks the ELF parser by the ELF magic, or the PE
 * parser by "MZ" in a file of at least 64 bytes. Every read goes through FileBytes, which gives 0
 * outside the file, and each parser checks a structure's range with Has or HasArray before using
 * it, so a damaged file ends in a reason rather than in zeros. For ELF the dynamic symbols are
 * found through the section headers first and through the dynamic segment only when that finds
 * none; for PE through the export directory, mapped by the section table.
 */
#include "export_table.h"

#ifdef _WIN32
#  include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace mau::validate {

namespace {

// 256 << 20 is 268435456 bytes, 256 MiB; ReadWholeFile refuses anything larger.
constexpr uint64_t kMaxFileSize = uint64_t{256} << 20;  // fits a 32-bit process, with room
// Caps the ELF names kept and the PE function and name counts, before anything is allocated for
// them.
constexpr uint64_t kMaxNames = 1'000'000;

// Stores the reason and answers false, so that a parser can fail with a single return statement.
bool Fail(std::string* why, std::string reason) {
  *why = std::move(reason);
  return false;
}

// Lowercase, unpadded: 0x1c4 gives "0x1c4". Sixteen bytes hold "0x", eight digits and the NUL.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

struct MachineName {
  uint16_t code;
  const char* name;
};

// An unlisted code is named by its number: 0x1234 gives "machine 0x1234".
std::string NameOfMachine(std::span<const MachineName> names, uint16_t code) {
  for (const MachineName& known : names) {
    if (known.code == code) return known.name;
  }
  return "machine " + Hex(code);
}

// The file's bytes, read through checked accessors. A read outside the file gives 0; the
// parsers check each structure's range with Has first, so that damage is reported rather
// than read as zeros.
class FileBytes {
 public:
  // Keeps a reference, so data must outlive this object, as it does in ReadExportTable.
  explicit FileBytes(const std::string& data) : data_(data) {}

  // Set by ReadElfHeader before its first multi-byte read; PE files keep the little-endian
  // default.
  void SetBigEndian(bool big) { big_ = big; }
  uint64_t size() const { return data_.size(); }

  // Compares length with the bytes left, rather than adding offset and length, so no sum can wrap:
  // size 100, offset 90, length 20 gives 20 <= 10, false.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
  // Dividing first keeps count * entrySize from overflowing, and an entrySize of 0 is refused
  // rather than divided by.
  bool HasArray(uint64_t offset, uint64_t count, uint64_t entrySize) const {
    return entrySize != 0 && count <= size() / entrySize && Has(offset, count * entrySize);
  }

  // An out-of-range read gives 0 as a whole, never a partial value. Little-endian reads start at
  // the highest byte: bytes 01 02 give 0x0201, big-endian gives 0x0102.
  uint64_t Read(uint64_t offset, unsigned width) const {
    if (!Has(offset, width)) return 0;
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const unsigned byte = static_cast<unsigned char>(
          data_[static_cast<size_t>(offset + (big_ ? i : width - 1 - i))]);
      value = (value << 8) | byte;
    }
    return value;
  }
  uint8_t U8(uint64_t offset) const { return static_cast<uint8_t>(Read(offset, 1)); }
  uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Read(offset, 2)); }
  uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Read(offset, 4)); }
  uint64_t U64(uint64_t offset) const { return Read(offset, 8); }
  // An ELF address or offset: 8 bytes in ELF64, 4 in ELF32.
  uint64_t Word(uint64_t offset, bool is64) const { return is64 ? U64(offset) : U32(offset); }

  // The NUL-terminated string that starts at offset and ends before limit bytes.
  bool String(uint64_t offset, uint64_t limit, std::string* out) const {
    // An offset equal to the size passes, but then limit is 0 and memchr finds nothing, so the
    // answer is false.
    if (offset > size()) return false;
    limit = std::min(limit, size() - offset);
    const char* start = data_.data() + static_cast<size_t>(offset);
    // Without a NUL inside limit the name is damaged and false comes back; no byte past limit or
    // past the file is read.
    const void* end = std::memchr(start, '\0', static_cast<size_t>(limit));
    if (end == nullptr) return false;
    out->assign(start, static_cast<const char*>(end));
    return true;
  }

 private:
  const std::string& data_;
  bool big_ = false;
};

// ---- Reading the file ----

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::FILE* OpenForReading(const std::string& path) {
#ifdef _WIN32
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  return _wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// Appends to *data in 64 KiB chunks; the size is checked before each append, so a file of exactly
// 256 MiB is still read.
bool ReadWholeFile(const std::string& path, std::string* data, std::string* why) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(path));
  // errno here is the one left by the failed open.
  if (!file) return Fail(why, std::string("cannot open the file: ") + std::strerror(errno));
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (data->size() + got > kMaxFileSize) return Fail(why, "the file is larger than 256 MiB");
    data->append(chunk, got);
  }
  // fread answers 0 both at the end and on an error; ferror tells them apart.
  if (std::ferror(file.get())) return Fail(why, "cannot read the file");
  return true;
}

// ---- ELF ----

constexpr uint32_t kPtLoad = 1, kPtDynamic = 2;
// Section types and dynamic tags with the values the ELF format gives them.
constexpr uint32_t kShtStrtab = 3, kShtDynsym = 11;
constexpr uint64_t kDtNull = 0, kDtHash = 4, kDtStrtab = 5, kDtSymtab = 6, kDtStrsz = 10,
                   kDtSyment = 11, kDtGnuHash = 0x6ffffef5;

struct ElfHeader {
  bool is64 = false;
  uint16_t machine = 0;
  uint64_t phoff = 0, shoff = 0;
  uint64_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
};

struct ElfSection {
  uint32_t type = 0, link = 0;
  uint64_t offset = 0, size = 0, entsize = 0;
};

struct ElfSegment {
  uint32_t type = 0;
  uint64_t offset = 0, vaddr = 0, filesz = 0;
};

// Where the dynamic symbols and their names are in the file.
struct SymbolTable {
  uint64_t offset = 0, count = 0, strOffset = 0, strSize = 0;
};

// The sizes of Elf64_Sym and Elf32_Sym.
uint64_t SymbolSize(bool is64) { return is64 ? 24 : 16; }

constexpr MachineName kElfMachines[] = {{2, "sparc"},     {3, "i386"},     {8, "mips"},
                                        {20, "ppc"},      {21, "ppc64"},   {22, "s390"},
                                        {40, "arm"},      {43, "sparcv9"}, {62, "x86-64"},
                                        {183, "aarch64"}, {243, "riscv"},  {258, "loongarch"}};

// Field offsets of Elf32_Shdr and Elf64_Shdr: type at 4, offset at 16 or 24, size at 20 or 32,
// link at 24 or 40, entsize at 36 or 56. No range check here; callers check the table with
// HasArray first.
ElfSection ReadElfSection(const FileBytes& in, const ElfHeader& h, uint64_t index) {
  const uint64_t at = h.shoff + index * h.shentsize;
  const bool w = h.is64;
  return {.type = in.U32(at + 4),
          .link = in.U32(at + (w ? 40 : 24)),
          .offset = in.Word(at + (w ? 24 : 16), w),
          .size = in.Word(at + (w ? 32 : 20), w),
          .entsize = in.Word(at + (w ? 56 : 36), w)};
}

// Field offsets of Elf32_Phdr and Elf64_Phdr: type at 0, offset at 4 or 8, vaddr at 8 or 16,
// filesz at 16 or 32.
ElfSegment ReadElfSegment(const FileBytes& in, const ElfHeader& h, uint64_t index) {
  const uint64_t at = h.phoff + index * h.phentsize;
  const bool w = h.is64;
  return {.type = in.U32(at),
          .offset = in.Word(at + (w ? 8 : 4), w),
          .vaddr = in.Word(at + (w ? 16 : 8), w),
          .filesz = in.Word(at + (w ? 32 : 16), w)};
}

bool ReadElfHeader(FileBytes& in, ElfHeader* h, std::string* why) {
  if (!in.Has(0, 16)) return Fail(why, "the ELF header runs past the end of the file");
  // Byte 4 of e_ident is the class (1 for 32-bit, 2 for 64-bit), byte 5 the byte order (1 little,
  // 2 big).
  const uint8_t elfClass = in.U8(4), byteOrder = in.U8(5);
  if (elfClass != 1 && elfClass != 2) return Fail(why, "unknown ELF class " + Hex(elfClass));
  if (byteOrder != 1 && byteOrder != 2) return Fail(why, "unknown ELF byte order");
  in.SetBigEndian(byteOrder == 2);
  const bool w = h->is64 = elfClass == 2;
  // The whole header is 52 bytes in ELF32 and 64 in ELF64; only the first 16 were checked above.
  if (!in.Has(0, w ? 64 : 52)) return Fail(why, "the ELF header runs past the end of the file");
  h->machine = in.U16(18);
  h->phoff = in.Word(w ? 32 : 28, w);
  h->shoff = in.Word(w ? 40 : 32, w);
  h->phentsize = in.U16(w ? 54 : 42);
  h->phnum = in.U16(w ? 56 : 44);
  h->shentsize = in.U16(w ? 58 : 46);
  h->shnum = in.U16(w ? 60 : 48);
  // A zero shoff means no section headers, whatever shnum says; the segment path then does the
  // work.
  if (h->shoff == 0) h->shnum = 0;
  // With too small a shentsize the count stays 0; should section 0 lie past the file, its size
  // reads as 0 and shnum stays 0.
  if (h->shnum == 0 && h->shoff != 0 && h->shentsize >= (w ? 64 : 40)) {
    h->shnum = ReadElfSection(in, *h, 0).size;  // more than 0xff00 sections
  }
  return true;
}

// Finds the dynamic symbol table through the section headers: false in *found when there is
// no SHT_DYNSYM section.
bool FindDynsymSection(const FileBytes& in, const ElfHeader& h, SymbolTable* table, bool* found,
                       std::string* why) {
  *found = false;
  // No sections is not a failure: *found stays false, and ReadElf turns to the program headers.
  if (h.shnum == 0) return true;
  if (h.shentsize < (h.is64 ? 64u : 40u)) return Fail(why, "the section headers are too small");
  if (!in.HasArray(h.shoff, h.shnum, h.shentsize)) {
    return Fail(why, "section headers run past the end of the file");
  }
  // Only the first SHT_DYNSYM section is used.
  for (uint64_t i = 0; i < h.shnum; ++i) {
    const ElfSection dynsym = ReadElfSection(in, h, i);
    if (dynsym.type != kShtDynsym) continue;
    // An entsize of 0 is taken as the standard symbol size.
    if (dynsym.entsize != 0 && dynsym.entsize != SymbolSize(h.is64)) {
      return Fail(why,
                  "the dynamic symbols have an unexpected size " + std::to_string(dynsym.entsize));
    }
    // Index 0 is the null section, so it cannot be the string table.
    if (dynsym.link == 0 || dynsym.link >= h.shnum) {
      return Fail(why, "the dynamic symbols have no string table");
    }
    const ElfSection strtab = ReadElfSection(in, h, dynsym.link);
    if (strtab.type != kShtStrtab) return Fail(why, "the dynamic symbols' string table is not one");
    *table = {.offset = dynsym.offset,
              .count = dynsym.size / SymbolSize(h.is64),
              .strOffset = strtab.offset,
              .strSize = strtab.size};
    *found = true;
    return true;
  }
  return true;
}

// The file offset of the length bytes at virtual address addr, when a loadable segment holds
// all of them in the file.
bool MapAddress(const std::vector<ElfSegment>& loads, uint64_t addr, uint64_t length,
                uint64_t* offset) {
  // Only file bytes count, filesz and not memory size, since the rest of a segment is not in the
  // file. Segment vaddr 0x1000, filesz 0x200: address 0x1100, length 0x80 gives delta 0x100 and
  // offset segment offset + 0x100.
  for (const ElfSegment& load : loads) {
    if (addr < load.vaddr) continue;
    const uint64_t delta = addr - load.vaddr;
    if (delta > load.filesz || length > load.filesz - delta) continue;
    *offset = load.offset + delta;
    return true;
  }
  return false;
}

// The number of dynamic symbols from a GNU hash table: the chain of the highest bucket runs
// to the last symbol, whose chain entry has its low bit set.
bool GnuHashSymbolCount(const FileBytes& in, const std::vector<ElfSegment>& loads, bool is64,
                        uint64_t addr, uint64_t* count, std::string* why) {
  // The header is four 32-bit words (bucket count, first hashed symbol, bloom word count, bloom
  // shift); the bloom words, 8 or 4 bytes each, come before the buckets.
  uint64_t at = 0;
  if (!MapAddress(loads, addr, 16, &at)) return Fail(why, "the GNU hash table is not in the file");
  const uint32_t bucketCount = in.U32(at), symbolOffset = in.U32(at + 4);
  const uint64_t buckets = at + 16 + uint64_t{in.U32(at + 8)} * (is64 ? 8 : 4);
  if (!in.HasArray(buckets, bucketCount, 4)) {
    return Fail(why, "the GNU hash buckets run past the end of the file");
  }
  uint32_t last = 0;
  for (uint64_t i = 0; i < bucketCount; ++i) last = std::max(last, in.U32(buckets + 4 * i));
  // All buckets empty: no symbol is hashed, so the count is just the index of the first hashed
  // symbol.
  if (last == 0) {
    *count = symbolOffset;
    return true;
  }
  // Such a bucket would put its chain entry before the start of the chains.
  if (last < symbolOffset) return Fail(why, "a GNU hash bucket is below the first hashed symbol");
  const uint64_t chains = buckets + uint64_t{4} * bucketCount;
  // Ends on the entry with its low bit set, or fails when the chains run off the file. First
  // hashed 5, highest bucket 9, low bit at index 11: count 12.
  for (uint64_t index = last;; ++index) {
    const uint64_t entry = chains + 4 * (index - symbolOffset);
    if (!in.Has(entry, 4)) return Fail(why, "the GNU hash chains run past the end of the file");
    if ((in.U32(entry) & 1) != 0) {
      *count = index + 1;
      return true;
    }
  }
}

// Finds the dynamic symbol table through the dynamic segment (for a file without section
// headers): false in *found when there is no dynamic segment or it names no symbol table.
bool FindDynsymSegment(const FileBytes& in, const ElfHeader& h, SymbolTable* table, bool* found,
                       std::string* why) {
  *found = false;
  // Like no sections, no program headers only leaves *found false.
  if (h.phnum == 0) return true;
  // The minimum sizes of Elf64_Phdr and Elf32_Phdr.
  if (h.phentsize < (h.is64 ? 56u : 32u)) return Fail(why, "the program headers are too small");
  if (!in.HasArray(h.phoff, h.phnum, h.phentsize)) {
    return Fail(why, "program headers run past the end of the file");
  }
  std::vector<ElfSegment> loads;
  ElfSegment dynamic;
  for (uint64_t i = 0; i < h.phnum; ++i) {
    const ElfSegment segment = ReadElfSegment(in, h, i);
    // With several PT_DYNAMIC segments the last one wins.
    if (segment.type == kPtDynamic) dynamic = segment;
    if (segment.type != kPtLoad) continue;
    // Every loadable segment is checked against the file here, so an offset from MapAddress lies
    // within it.
    if (!in.Has(segment.offset, segment.filesz)) {
      return Fail(why, "a loadable segment runs past the end of the file");
    }
    loads.push_back(segment);
  }
  // The default type is 0, so this holds only when a dynamic segment was seen.
  if (dynamic.type != kPtDynamic) return true;
  // Each dynamic entry is a tag word followed by a value word.
  const uint64_t entrySize = h.is64 ? 16 : 8;
  if (!in.Has(dynamic.offset, dynamic.filesz)) {
    return Fail(why, "the dynamic segment runs past the end of the file");
  }
  uint64_t hash = 0, gnuHash = 0, strtab = 0, symtab = 0, strsz = 0, syment = 0;
  // A partial entry at the end is dropped by the division; DT_NULL ends the array sooner.
  for (uint64_t i = 0; i < dynamic.filesz / entrySize; ++i) {
    const uint64_t at = dynamic.offset + i * entrySize;
    const uint64_t tag = in.Word(at, h.is64), value = in.Word(at + entrySize / 2, h.is64);
    if (tag == kDtNull) break;
    if (tag == kDtHash) hash = value;
    if (tag == kDtGnuHash) gnuHash = value;
    if (tag == kDtStrtab) strtab = value;
    if (tag == kDtSymtab) symtab = value;
    if (tag == kDtStrsz) strsz = value;
    if (tag == kDtSyment) syment = value;
  }
  // Without DT_SYMTAB there is nothing to list, and ReadElf answers true with no names.
  if (symtab == 0) return true;
  if (syment != 0 && syment != SymbolSize(h.is64)) {
    return Fail(why, "the dynamic symbols have an unexpected size " + std::to_string(syment));
  }
  uint64_t count = 0;
  // DT_HASH wins over the GNU table: its second word, nchain, is the number of symbols.
  if (hash != 0) {
    uint64_t at = 0;
    if (!MapAddress(loads, hash, 8, &at)) return Fail(why, "the hash table is not in the file");
    count = in.U32(at + 4);
  } else if (gnuHash != 0) {
    if (!GnuHashSymbolCount(in, loads, h.is64, gnuHash, &count, why)) return false;
  } else {
    return Fail(why, "the dynamic segment has no hash table to count the symbols by");
  }
  if (!MapAddress(loads, symtab, count * SymbolSize(h.is64), &table->offset)) {
    return Fail(why, "the dynamic symbols are not in the file");
  }
  // The string table must lie in one loadable segment as well; a DT_STRSZ of 0 passes.
  if (!MapAddress(loads, strtab, strsz, &table->strOffset)) {
    return Fail(why, "the dynamic string table is not in the file");
  }
  table->count = count;
  table->strSize = strsz;
  *found = true;
  return true;
}

// st_info's high nibble is the binding and st_other's low two bits the visibility. Undefined
// symbols are imports from other libraries and absolute ones are no code or data of the file, so
// neither counts.
bool IsExported(uint8_t info, uint8_t other, uint16_t sectionIndex) {
  constexpr uint16_t kShnUndef = 0, kShnAbs = 0xfff1;
  const unsigned binding = info >> 4, visibility = other & 3;
  const bool global = binding == 1 || binding == 2 || binding == 10;  // global, weak, unique
  const bool visible = visibility == 0 || visibility == 3;            // default, protected
  return sectionIndex != kShnUndef && sectionIndex != kShnAbs && global && visible;
}

bool AddElfSymbols(const FileBytes& in, bool is64, const SymbolTable& table,
                   std::vector<std::string>* names, std::string* why) {
  const uint64_t entrySize = SymbolSize(is64);
  // Both ways of finding the table end here, so the range is checked once for either.
  if (!in.HasArray(table.offset, table.count, entrySize)) {
    return Fail(why, "the dynamic symbols run past the end of the file");
  }
  if (!in.Has(table.strOffset, table.strSize)) {
    return Fail(why, "the dynamic string table runs past the end of the file");
  }
  // Starts at 1: symbol 0 is the reserved null entry.
  for (uint64_t i = 1; i < table.count; ++i) {
    const uint64_t at = table.offset + i * entrySize;
    // st_name is at 0 in both layouts; info, other and the section index follow it at 4, 5, 6 in
    // ELF64 but come after value and size, at 12, 13, 14, in ELF32.
    const uint32_t name = in.U32(at);
    if (!IsExported(in.U8(at + (is64 ? 4 : 12)), in.U8(at + (is64 ? 5 : 13)),
                    in.U16(at + (is64 ? 6 : 14)))) {
      continue;
    }
    std::string text;
    // One name outside its table, or without a NUL before the table's end, fails the whole read.
    if (name >= table.strSize || !in.String(table.strOffset + name, table.strSize - name, &text)) {
      return Fail(why, "symbol " + std::to_string(i) + "'s name is not inside its string table");
    }
    if (text.empty()) continue;
    if (names->size() >= kMaxNames) return Fail(why, "more than 1000000 exported names");
    names->push_back(std::move(text));
  }
  return true;
}

bool ReadElf(FileBytes& in, ExportTable* table, std::string* why) {
  ElfHeader h;
  if (!ReadElfHeader(in, &h, why)) return false;
  table->format = h.is64 ? "ELF64" : "ELF32";
  table->machine = NameOfMachine(kElfMachines, h.machine);
  SymbolTable symbols;
  bool found = false;
  if (!FindDynsymSection(in, h, &symbols, &found, why)) return false;
  // Reached only when the sections held no dynamic symbols; a file with neither answers true and
  // lists no names.
  if (!found && !FindDynsymSegment(in, h, &symbols, &found, why)) return false;
  return !found || AddElfSymbols(in, h.is64, symbols, &table->names, why);
}

// ---- PE ----

struct PeSection {
  // From the 40-byte section header: VirtualAddress at 12, SizeOfRawData at 16, PointerToRawData
  // at 20.
  uint32_t virtualAddress = 0, rawSize = 0, rawOffset = 0;
};

constexpr MachineName kPeMachines[] = {
    {0x14c, "i386"}, {0x8664, "x86-64"}, {0xaa64, "aarch64"}, {0x1c0, "arm"}, {0x1c4, "arm"}};

// The file offset of the RVA rva, and how many of the section's bytes from there are in
// the file (*available).
bool MapRva(const FileBytes& in, const std::vector<PeSection>& sections, uint32_t rva,
            uint64_t* offset, uint64_t* available) {
  for (const PeSection& section : sections) {
    // Matches by raw size, so an RVA in the part of a section not stored in the file finds no
    // section.
    if (rva < section.virtualAddress || rva - section.virtualAddress >= section.rawSize) continue;
    const uint32_t delta = rva - section.virtualAddress;
    *offset = uint64_t{section.rawOffset} + delta;
    if (*offset >= in.size()) return false;
    *available = std::min<uint64_t>(section.rawSize - delta, in.size() - *offset);
    return true;
  }
  return false;
}

// The file offset of count entries of entrySize bytes at RVA rva, all in one section.
bool MapRvaArray(const FileBytes& in, const std::vector<PeSection>& sections, uint32_t rva,
                 uint64_t count, uint64_t entrySize, uint64_t* offset) {
  uint64_t available = 0;
  // An empty table maps whatever its RVA, leaving *offset as it was; ReadPeExports then reads
  // nothing from it.
  if (count == 0) return true;
  // Dividing, not multiplying, keeps a large count from overflowing.
  return MapRva(in, sections, rva, offset, &available) && count <= available / entrySize;
}

bool ReadPeExports(const FileBytes& in, const std::vector<PeSection>& sections, uint32_t rva,
                   std::vector<std::string>* names, std::string* why) {
  uint64_t directory = 0;
  if (!MapRvaArray(in, sections, rva, 1, 40, &directory)) {
    return Fail(why, "the export directory is not in the file");
  }
  // The export directory's fields: Base at 16, NumberOfFunctions at 20, NumberOfNames at 24, then
  // the RVAs of the address, name and ordinal tables at 28, 32 and 36.
  const uint32_t base = in.U32(directory + 16), functionCount = in.U32(directory + 20),
                 nameCount = in.U32(directory + 24);
  if (functionCount > kMaxNames || nameCount > kMaxNames) {
    return Fail(why, "more than 1000000 exports");
  }
  uint64_t functions = 0, nameRvas = 0, ordinals = 0;
  if (!MapRvaArray(in, sections, in.U32(directory + 28), functionCount, 4, &functions)) {
    return Fail(why, "the export address table is not in the file");
  }
  if (!MapRvaArray(in, sections, in.U32(directory + 32), nameCount, 4, &nameRvas) ||
      !MapRvaArray(in, sections, in.U32(directory + 36), nameCount, 2, &ordinals)) {
    return Fail(why, "the export name tables are not in the file");
  }
  // Marks each address-table slot that has a name, so that only the nameless ones are listed by
  // number afterwards.
  std::vector<bool> named(functionCount, false);
  for (uint64_t i = 0; i < nameCount; ++i) {
    uint64_t offset = 0, available = 0;
    std::string name;
    if (!MapRva(in, sections, in.U32(nameRvas + 4 * i), &offset, &available) ||
        !in.String(offset, available, &name)) {
      return Fail(why, "export name " + std::to_string(i) + " is not in the file");
    }
    // The ordinal here is a zero-based index into the address table, without Base.
    const uint16_t ordinal = in.U16(ordinals + 2 * i);
    if (ordinal >= functionCount) {
      return Fail(why, "export " + name + " is past the end of the export address table");
    }
    named[ordinal] = true;
    names->push_back(std::move(name));
  }
  // Named exports come first, in name-table order; then every nameless slot with a nonzero
  // address, as "#" and Base plus its index: Base 1, index 4 gives "#5". Slots holding 0 are
  // skipped.
  for (uint64_t i = 0; i < functionCount; ++i) {
    if (named[static_cast<size_t>(i)] || in.U32(functions + 4 * i) == 0) continue;
    names->push_back("#" + std::to_string(uint64_t{base} + i));
  }
  return true;
}

bool ReadPe(const FileBytes& in, ExportTable* table, std::string* why) {
  // e_lfanew at 0x3c is always inside the file, since ReadExportTable asks for 64 bytes. The 24
  // bytes are the "PE\0\0" signature and the 20-byte COFF header.
  const uint64_t pe = in.U32(0x3c);
  if (!in.Has(pe, 24) || in.U32(pe) != 0x4550) return Fail(why, "not an ELF or PE file");
  // NumberOfSections at 6 and SizeOfOptionalHeader at 20, the machine at 4.
  const uint16_t sectionCount = in.U16(pe + 6), optionalSize = in.U16(pe + 20);
  const uint64_t optional = pe + 24;
  // At least the two-byte magic must be present.
  if (!in.Has(optional, optionalSize) || optionalSize < 2) {
    return Fail(why, "the optional header runs past the end of the file");
  }
  const uint16_t magic = in.U16(optional);
  if (magic != 0x10b && magic != 0x20b) {
    return Fail(why, "unknown PE optional header magic " + Hex(magic));
  }
  const bool plus = magic == 0x20b;
  table->format = plus ? "PE32+" : "PE32";
  table->machine = NameOfMachine(kPeMachines, in.U16(pe + 4));
  // In the optional header NumberOfRvaAndSizes is at 92 or 108 and the data directories start at
  // 96 or 112; the export directory is entry 0, its RVA then its size.
  const uint64_t directories = optional + (plus ? 112 : 96);
  const uint64_t directoryCount = in.U32(optional + (plus ? 108 : 92));
  // An export entry beyond the declared optional header counts as none.
  const bool hasExports = directoryCount > 0 && directories + 8 <= optional + optionalSize;
  const uint32_t exportRva = hasExports ? in.U32(directories) : 0;
  // No exports is a success, with format and machine already set and no names.
  if (exportRva == 0) return true;

  // The section table follows the optional header as its declared size places it.
  const uint64_t sectionTable = optional + optionalSize;
  if (!in.HasArray(sectionTable, sectionCount, 40)) {
    return Fail(why, "section headers run past the end of the file");
  }
  std::vector<PeSection> sections;
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const uint64_t at = sectionTable + 40 * i;
    sections.push_back({.virtualAddress = in.U32(at + 12),
                        .rawSize = in.U32(at + 16),
                        .rawOffset = in.U32(at + 20)});
  }
  return ReadPeExports(in, sections, exportRva, &table->names, why);
}

}  // namespace

// Clears *table first. On failure *error, when given, reads "path: reason".
bool ReadExportTable(const std::string& path, ExportTable* table, std::string* error) {
  *table = {};
  std::string data, why;
  bool ok = ReadWholeFile(path, &data, &why);
  if (ok) {
    FileBytes in(data);
    if (data.starts_with("\177ELF")) {
      ok = ReadElf(in, table, &why);
    } else if (data.size() >= 64 && data.starts_with("MZ")) {
      ok = ReadPe(in, table, &why);
    } else {
      ok = Fail(&why, "not an ELF or PE file");
    }
  }
  if (!ok && error != nullptr) *error = path + ": " + why;
  return ok;
}

}  // namespace mau::validate
