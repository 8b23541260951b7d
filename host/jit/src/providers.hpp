// The libraries that the module's external symbols resolve against, and nothing else.
//
// Extensions are loaded RTLD_LOCAL and the 32-bit-integer BLAS exports the same names as the
// 64-bit one, so the process's global scope is never searched: each provider is opened by its
// full path and a symbol binds only when that very file defines it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <llvm/ExecutionEngine/Orc/Core.h>

namespace jit {

struct Provider {
  std::string path;
  void* handle = nullptr;
  const void* linkMap = nullptr; // identifies the loaded file
};

class ProviderSet {
public:
  // Opens every provider. On failure returns null and sets error.
  static std::unique_ptr<ProviderSet> open(std::string& error);
  ProviderSet() = default;
  ProviderSet(const ProviderSet&) = delete;
  ProviderSet& operator=(const ProviderSet&) = delete;
  ~ProviderSet();

  // The address of a function or variable that one of the providers defines itself (first
  // in order), or null.
  void* find(const char* name) const;
  const std::vector<Provider>& providers() const { return providers_; }

private:
  std::vector<Provider> providers_;
};

// Defines, on demand, the symbols that the providers supply.
class ProviderGenerator : public llvm::orc::DefinitionGenerator {
public:
  explicit ProviderGenerator(const ProviderSet& set) : set_(set) {}
  llvm::Error tryToGenerate(llvm::orc::LookupState& ls, llvm::orc::LookupKind kind,
                            llvm::orc::JITDylib& jd, llvm::orc::JITDylibLookupFlags flags,
                            const llvm::orc::SymbolLookupSet& symbols) override;

private:
  const ProviderSet& set_;
};

} // namespace jit
