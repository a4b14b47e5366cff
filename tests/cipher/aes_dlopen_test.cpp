// Loads the built libpelmo.so the way the media library finds it in a host process and
// binds ZavAES by its link name: the symbol must be exported under exactly that name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cipher/zavencrypt.h"

namespace {

// $PROJECT_BINARY_DIR/lib/libpelmo.so, or beside the bin/ folder of this test.
std::string LibraryPath() {
    // When PROJECT_BINARY_DIR is set it takes precedence and the file's existence is not checked
    // here; a wrong path shows up as the dlopen failure reported in SetUp.
    if (const char* dir = getenv("PROJECT_BINARY_DIR")) return std::string(dir) + "/lib/libpelmo.so";
    char exe[4096];
    // readlink does not add a terminating null, so the string is built from the returned length n;
    // one byte of the buffer is kept spare. On failure the bare file name lets dlopen search its
    // default library paths.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "libpelmo.so";
    std::string path(exe, static_cast<size_t>(n));
    // Cuts from the last slash onward, leaving the executable's directory, e.g. /b/bin/test
    // becomes /b/bin and the result /b/bin/../lib/libpelmo.so.
    path.erase(path.rfind('/'));
    return path + "/../lib/libpelmo.so";
}

class PelmoLibrary : public testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here
        // rather than at the first call; RTLD_GLOBAL puts the library's symbols in the global
        // scope searched by the RTLD_DEFAULT lookup below.
        handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        // A failed ASSERT in SetUp leaves handle_ null, so dlclose is only called on a real
        // handle.
        if (handle_) dlclose(handle_);
    }
    void* handle_ = nullptr;
};

TEST_F(PelmoLibrary, ZavAesBindsByItsMangledNameAndEncrypts) {
    // Pinning the macro to this literal means any change to ZavAES's parameter types, which
    // changes its link name, fails here.
    EXPECT_STREQ(ZAVAES_SYMBOL, "_Z6ZavAESPcihhS_PhiS0_");
    // Looked up among everything loaded with global visibility, as the media library does.
    auto fn = reinterpret_cast<ZavAESFn>(dlsym(RTLD_DEFAULT, ZAVAES_SYMBOL));
    ASSERT_NE(fn, nullptr) << dlerror();
    // The global lookup must land on the same address as the lookup in this handle, so the
    // function found globally is the one from the loaded library.
    EXPECT_EQ(reinterpret_cast<void*>(fn), dlsym(handle_, ZAVAES_SYMBOL));
    // NIST SP 800-38A F.2.1, first block.
    unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    unsigned char iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i);
    unsigned char block[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                               0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
    const unsigned char expected[16] = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46,
                                        0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d};
    unsigned char out[16];
    // Key length 16 bytes, mode 2, direction 0; the expected block is the first CBC ciphertext
    // block of the published vector. The result 128 is the number of bits processed: 16 bytes × 8.
    EXPECT_EQ(fn(reinterpret_cast<char*>(key), 16, 2, 0, reinterpret_cast<char*>(iv), block, 16, out), 128);
    EXPECT_EQ(memcmp(out, expected, 16), 0);
    unsigned char back[16];
    // Direction 1 with the same key and the unchanged iv buffer turns the ciphertext back into the
    // original block.
    EXPECT_EQ(fn(reinterpret_cast<char*>(key), 16, 2, 1, reinterpret_cast<char*>(iv), out, 16, back), 128);
    EXPECT_EQ(memcmp(back, block, 16), 0);
}

TEST_F(PelmoLibrary, ExportsTheCipherInterfaceAndNothingInternal) {
    const std::vector<const char*> exported = {
        "_Z7makeKeyP11keyInstancehiPc",
        "_Z10cipherInitP14cipherInstancehPc",
        "_Z12blockEncryptP14cipherInstanceP11keyInstancePhiS3_",
        "_Z10padDecryptP14cipherInstanceP11keyInstancePhiS3_",
        "_Z19rijndaelKeySetupEncPjPKhi",
        "_Z6ZavDESPhS_j10QFDES_what10QFDES_modeS_",
        "_Z12IsWeakDesKeyPh",
        "_Z9ZavExpModPlS_S_PS_",
        "_Z14ZavRandomPrimelPPl",
        "_Z11StrToNumberPcPPl",
        "_Z16ZavGetEncryptVerPPc",
        "_Z13zavencryptverv",
        "ZAVENCRYPT_SRC_VER",
        "g_achEncryptVersion",
    };
    // Each listed name must resolve inside this library's handle.
    for (const char* name : exported) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    const std::vector<const char*> internal = {
        "_ZN10zavencrypt14AesUseHardwareEb",
        "_ZN10zavencrypt2bn6MulMagERKSt6vectorIjSaIjEES5_",
    };
    // Internal helpers must not be exported, so dlsym finds nothing for them.
    for (const char* name : internal) EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

}  // namespace
