// The extension library file: its exports, the .LLVMBC section, and the image inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.hpp"
#include "tests/shell/elf_reader.hpp"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ExtensionFile, IsAnX86SharedObjectNamedTavloPlgl64) {
  EXPECT_EQ(e2e::extensionPath().substr(e2e::extensionPath().rfind('/')), "/Tavlo.plgl64");
  elftest::ElfFile f(e2e::extensionPath());
  EXPECT_EQ(f.machine(), EM_X86_64);
  EXPECT_EQ(f.type(), ET_DYN);
}

TEST(ExtensionFile, ExportsExactlyTheSixEntryPoints) {
  elftest::ElfFile f(e2e::extensionPath());
  std::vector<std::string> exported = f.exported();
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported,
            (std::vector<std::string>{"plgFunction", "plgJITGetFullPath",
                                      "plgfilerequiredapiversion", "zelrtLocationLoggingAccessor",
                                      "zelrtLocationLoggingGetVersion", "zelrtPlgFcnProperties"}));
}

TEST(ExtensionFile, TheSectionIsTheHeaderAndTheImageExactly) {
  elftest::ElfFile f(e2e::extensionPath());
  const std::vector<uint8_t> image = readFile(TAVLO_MODULE_IMAGE);
  ASSERT_GT(image.size(), 1000u);
  auto s = f.section(".LLVMBC");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, uint32_t(SHT_PROGBITS));
  EXPECT_EQ(s->flags & (SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR), uint64_t(SHF_ALLOC | SHF_WRITE));
  EXPECT_EQ(s->size, 16 + image.size());
  EXPECT_EQ(s->alignment, 32u);
  EXPECT_EQ(s->address % 32, 0u);

  const std::vector<uint8_t> bytes = f.contents(*s);
  char header[17] = {};
  std::copy(bytes.begin(), bytes.begin() + 16, header);
  unsigned length = 0;
  ASSERT_EQ(std::sscanf(header, "%u", &length), 1);
  EXPECT_EQ(length, image.size());
  const std::string digits = std::to_string(image.size());
  EXPECT_EQ(std::string(header), digits);
  EXPECT_TRUE(std::all_of(bytes.begin() + long(digits.size()), bytes.begin() + 16,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 16));
  EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 20)),
            (std::vector<uint8_t>{0x42, 0x43, 0xC0, 0xDE}));
  auto next = f.nextAllocated(*s);
  ASSERT_TRUE(next);
  EXPECT_GE(next->address, (s->address + s->size + 31) / 32 * 32) << next->name;
}

// The image as the LLVM disassembler prints it, read from standard input so that the listing
// names no file. Strings in bitcode may be packed six bits to a character; only the listing
// shows them whole.
std::string disassembly(const std::string& image) {
  const std::string command = std::string(TAVLO_LLVM_DIS) + " - -o - < " + image;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, n);
  }
  return pclose(pipe) == 0 ? text : std::string();
}

TEST(ModuleImage, NamesNoDirectoryOfTheMachineThatBuiltIt) {
  const std::string text = disassembly(TAVLO_MODULE_IMAGE);
  // The listing holds the image's strings, the source paths it does name among them.
  ASSERT_NE(text.find("c\"analysis/Tavlo.cpp\\00\""), std::string::npos) << text.size();
  EXPECT_EQ(text.find(TAVLO_SOURCE_DIR), std::string::npos);
  EXPECT_EQ(text.find(TAVLO_BINARY_DIR), std::string::npos);
  // No string constant is an absolute path.
  EXPECT_EQ(text.find("c\"/"), std::string::npos);
}

TEST(ModuleImage, DefinesTheEntryPointsAndNothingElseExternal) {
  // The external definitions of the bitcode, as the LLVM symbol lister sees them.
  const std::string command = std::string(TAVLO_LLVM_NM) +
                              " --defined-only --extern-only --format=just-symbols " +
                              TAVLO_MODULE_IMAGE;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
      name.pop_back();
    }
    names.push_back(name);
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"JIT_init_mem_fcn", "JIT_release_mem_fcn",
                                             "plgFunction", "plgFunctionAtExit",
                                             "plgFunctionCreateRootTLS", "zelrtPlgFcnProperties"}));
}

} // namespace
