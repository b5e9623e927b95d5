// What the bindings' shared library exports, read from its dynamic symbol table: the
// package's classes with their statics, operations, vtables and typeinfo, and nothing
// of their internals or of the libraries they use.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The path is a macro that the build has to define as a string literal.
constexpr const char* kLibraryPath = TRANSPORT_LIBRARY_PATH;
const std::string kNamespace = "aidl::vendor::pelk::hardware::transport::";

// A name that does not demangle, such as that of a C function, is returned unchanged. The
// demangler allocates its result with malloc, hence free, which also accepts the null pointer of a
// failure.
std::string demangle(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 ? readable : name;
    std::free(readable);
    return result;
}

// The dynamic symbol table of a loaded ELF image of one word size: Elf32_* or Elf64_*.
template <typename Ehdr, typename Shdr, typename Sym>
void collectExports(const std::vector<char>& image, std::set<std::string>* names) {
    const auto* header = reinterpret_cast<const Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Shdr*>(image.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        // The dynamic table is the one the loader uses, and it remains in a stripped library,
        // unlike the full symbol table.
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the string section that its name offsets
        // refer to.
        const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Sym*>(image.data() + sections[i].sh_offset);
        // A 64-bit entry takes 24 bytes, so a section of 72 bytes holds three. Entry 0 is reserved
        // by the format and is skipped, which leaves two to look at.
        size_t count = sections[i].sh_size / sizeof(Sym);
        for (size_t s = 1; s < count; ++s) {
            const Sym& symbol = symbols[s];
            // Undefined symbols are what the library imports from others, not what it offers.
            if (symbol.st_shndx == SHN_UNDEF) continue;
            // Some linkers (AArch64's) keep local section symbols here; nothing links to them.
            if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
            // The 64-bit macros serve both word sizes, as binding and visibility are packed the
            // same way in each.
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
            // The set merges entries that read alike, such as the variants of one constructor,
            // which have separate symbols but one demangled name.
            names->insert(demangle(strings + symbol.st_name));
        }
    }
}

// The demangled names of the symbols that the library defines and exports.
std::set<std::string> exportedSymbols(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A missing file gives an empty image, so the size is tested first; comparing the magic bytes
    // would otherwise read past the buffer.
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
        ADD_FAILURE() << "cannot read " << path << " as an ELF file";
        return names;
    }
    switch (image[EI_CLASS]) {
        case ELFCLASS32:
            collectExports<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image, &names);
            break;
        case ELFCLASS64:
            collectExports<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image, &names);
            break;
        default:
            ADD_FAILURE() << path << " is neither a 32- nor a 64-bit ELF file";
    }
    return names;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares as unequal, so no length check is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

class ExportsTest : public ::testing::Test {
  protected:
    std::set<std::string> exported = exportedSymbols(kLibraryPath);
};

TEST_F(ExportsTest, EverythingExportedBelongsToThePackagesClasses) {
    // With an empty set the loop below would check nothing and the test would pass.
    ASSERT_FALSE(exported.empty());
    // The demangler puts these words in front of the qualified name, so the namespace is looked
    // for after each of them. The empty entry covers ordinary functions and variables.
    const std::string kAbiPrefixes[] = {"", "vtable for ", "typeinfo for ", "typeinfo name for ",
                                        "guard variable for "};
    for (const std::string& name : exported) {
        SCOPED_TRACE(name);
        bool inPackage = false;
        for (const std::string& prefix : kAbiPrefixes) {
            inPackage = inPackage || startsWith(name, prefix + kNamespace);
        }
        EXPECT_TRUE(inPackage) << "exported from outside the package";
        for (const char* internal : {"internal::", "(anonymous namespace)", "onTransact",
                                     "transport_class", "invoke_cmd_cb_class", "code_to_function"}) {
            // A separate check, because an internal name inside the package's namespace passes the
            // one above.
            EXPECT_EQ(name.find(internal), std::string::npos) << "an internal is exported";
        }
    }
}

TEST_F(ExportsTest, ThePublicClassesAndTheirStaticsAreExported) {
    // Prefixes of demangled names, after the package's namespace.
    std::vector<std::string> expected;
    for (const char* interface : {"ITransport", "IInvokeCmdCB"}) {
        const std::string i = interface;
        // The opening parenthesis ends the function's name, so a longer name with the same
        // beginning does not count. The tag after hash is how libstdc++ marks symbols that involve
        // its newer string type.
        for (const char* member : {"::descriptor", "::hash[abi:cxx11]", "::default_impl",
                                   "::setDefaultImpl(", "::getDefaultImpl(", "::fromBinder(",
                                   "::writeToParcel(", "::readFromParcel(", "::~"}) {
            expected.push_back(i + member);
        }
        expected.push_back("guard variable for " + kNamespace + i + "::hash[abi:cxx11]");
        const std::string name = i.substr(1);  // "Transport", "InvokeCmdCB"
        const std::string method = i == "ITransport" ? "::invokeCmd(" : "::onValues(";
        for (const std::string& cls : {i, i + "Default", "Bp" + name, "Bn" + name}) {
            expected.push_back("vtable for " + kNamespace + cls);
            expected.push_back("typeinfo for " + kNamespace + cls);
        }
        expected.push_back(i + "Default" + method);
        expected.push_back(i + "Default::asBinder(");
        expected.push_back("Bp" + name + "::Bp" + name + "(ndk::SpAIBinder const&)");
        expected.push_back("Bp" + name + method);
        expected.push_back("Bp" + name + "::getInterfaceVersion(");
        expected.push_back("Bp" + name + "::getInterfaceHash(");
        expected.push_back("Bn" + name + "::Bn" + name + "()");
        expected.push_back("Bn" + name + "::createBinder(");
        expected.push_back("Bn" + name + "::getInterfaceVersion(");
        expected.push_back("Bn" + name + "::getInterfaceHash(");
    }
    // Taken by value because the namespace is added in place. Entries starting with an ABI word
    // already contain it, after that word.
    for (std::string prefix : expected) {
        if (!startsWith(prefix, "vtable") && !startsWith(prefix, "typeinfo") &&
            !startsWith(prefix, "guard")) {
            prefix = kNamespace + prefix;
        }
        SCOPED_TRACE(prefix);
        // The set is sorted, so names with this prefix begin at the first entry not less than it.
        // If that entry does not match, none does. For example, the prefix ending in fromBinder(
        // leads straight to the full signature.
        auto found = exported.lower_bound(prefix);
        EXPECT_TRUE(found != exported.end() && startsWith(*found, prefix)) << "not exported";
    }
}

}  // namespace
