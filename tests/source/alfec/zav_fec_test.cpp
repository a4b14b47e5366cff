// The erasure codec: field tables and kernels, the generator matrix, encode and decode,
// checked against ISA-L (same field, 0x11D) handed our matrix.
#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "source/alfec/vrs_fec.h"
#include "source/alfec/zav_fec.h"
#include "source/common/vorl_gf256.h"

namespace {

using Bytes = std::vector<u8>;

// Lets Codec release through zavfec_destroy, so a test that stops early on a failed ASSERT still
// frees every codec it made.
struct CodecDeleter {
    void operator()(zavfec* codec) const { zavfec_destroy(codec); }
};
using Codec = std::unique_ptr<zavfec, CodecDeleter>;

// The set_parameter result is only EXPECTed, so a rejected (k, m) is reported as a failure and the
// codec is still returned; the caller's next encode or decode then runs on it.
Codec make_codec(zavfec_dir_t dir, s32 k, s32 m) {
    Codec codec(zavfec_create(ZAVFEC_VRS, dir));
    zavfec_param_t param = {k, m};
    EXPECT_EQ(zavfec_set_parameter(codec.get(), &param), VORL_OK);
    return codec;
}

// Our generator matrix for (k, m).
Bytes our_matrix(s32 k, s32 m) {
    // The matrix has k + m rows of k bytes each: the k identity rows first, then the m repair
    // rows. For k = 3 and m = 2 that is 15 bytes, the size read back from the codec further down.
    Bytes matrix(static_cast<size_t>(k + m) * k);
    EXPECT_TRUE(vrs_build_matrix(k, m, matrix.data()));
    return matrix;
}

// The repair rows for (k, 255 - k) computed with ISA-L's field: the Vandermonde matrix of the
// points 0, 1, 2, 4, ... with its top block inverted by gf_invert_matrix, then multiplied.
Bytes isal_repair_rows(int k) {
    // Products by ISA-L's gf_mul, looked up: the matrix product below is O(k^2 (255 - k)).
    static const std::vector<Bytes> product = [] {
        // A 256 x 256 table of ISA-L products, built once and kept for every later call. It
        // replaces a gf_mul call in the innermost loop of the row product.
        std::vector<Bytes> table(256, Bytes(256));
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) table[a][b] = gf_mul(static_cast<u8>(a), static_cast<u8>(b));
        }
        return table;
    }();
    const int n = 255;
    // Vandermonde rows over 255 points. Row 0 is the point 0, which gives 1 followed by zeros. Row
    // r (r >= 1) holds the powers point^0 .. point^(k-1) of its point.
    std::vector<Bytes> v(n, Bytes(k, 0));
    v[0][0] = 1;
    // The points double each row, with 2 as the generator: row 1 uses 1, row 2 uses 2 and row 3
    // uses 4. For k = 3, row 3 is therefore 1, 4, 16.
    u8 point = 1;  // alpha^(r-1)
    for (int r = 1; r < n; ++r) {
        u8 power = 1;
        for (int c = 0; c < k; ++c) {
            v[r][c] = power;
            power = gf_mul(power, point);
        }
        point = gf_mul(point, 2);
    }
    // The top k rows form a square block. Its inverse turns the top of the product into the
    // identity, so the sources appear unchanged in the codeword.
    Bytes top(static_cast<size_t>(k) * k), inverse(static_cast<size_t>(k) * k);
    for (int r = 0; r < k; ++r) std::copy(v[r].begin(), v[r].end(), top.begin() + r * k);
    // gf_invert_matrix returns 0 only when it found an inverse. The points are distinct, so the
    // block must be invertible.
    EXPECT_EQ(gf_invert_matrix(top.data(), inverse.data(), k), 0);
    Bytes rows(static_cast<size_t>(n - k) * k);
    // Repair row r - k is v[r] times the inverse. For k = 2: v[2] = [1, 2] and the inverse of
    // [[1,0],[1,1]] is itself, which gives [1^2, 0^2] = [3, 2]. That is the (2, 1) row expected in
    // RepairRowsOfSmallBlocks.
    for (int r = k; r < n; ++r) {
        for (int c = 0; c < k; ++c) {
            u8 sum = 0;
            // XOR is addition in the field, so sum accumulates the dot product of v[r] with column
            // c of the inverse.
            for (int j = 0; j < k; ++j) sum ^= product[v[r][j]][inverse[j * k + c]];
            rows[(r - k) * k + c] = sum;
        }
    }
    return rows;
}

// Each byte is the low 8 bits of one mt19937 draw. A fixed seed makes every run see the same data.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<u8>(rng());
    return out;
}

// A block of sources and zeroed repairs in the codec's symbol records.
struct Block {
    // The symbol records point into source_data and repair_data. Those vectors must not be resized
    // after construction, and a copied Block would still point into the original's buffers.
    std::vector<Bytes> source_data, repair_data;
    std::vector<zavfec_source_sym_t> sources, repairs;

    // Every repair starts as repair_len zero bytes marked available, ready to be filled by encode.
    Block(const std::vector<Bytes>& data, s32 m, size_t repair_len) : source_data(data), repair_data(m, Bytes(repair_len, 0)) {
        for (auto& d : source_data) sources.push_back({d.data(), static_cast<s32>(d.size()), ZAVFEC_SYM_AVAIL});
        for (auto& d : repair_data) repairs.push_back({d.data(), static_cast<s32>(d.size()), ZAVFEC_SYM_AVAIL});
    }
    s32 k() const { return static_cast<s32>(sources.size()); }
    s32 m() const { return static_cast<s32>(repairs.size()); }
    // Marks a source lost and zeroes its buffer, as a receiver hands it over.
    void lose_source(int j) {
        // Zeroing the buffer means a decode that skipped this source cannot pass by reading the
        // old bytes.
        sources[j].status = ZAVFEC_SYM_LOST;
        std::fill(source_data[j].begin(), source_data[j].end(), 0);
    }
};

TEST(Gf256, TablesMatchTheFieldAndIsal) {
    vrs_gf_init();
    ASSERT_TRUE(rs_initialized);
    // The powers of 2 double until 128. The next step overflows 8 bits and is reduced by 0x11D:
    // 256 ^ 0x11D = 0x1D.
    const u8 first[9] = {1, 2, 4, 8, 16, 32, 64, 128, 0x1D};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(vorl_gf256_exp[i], first[i]) << i;
    // 0 has no logarithm, and 255 sits outside the range 0..254 of real logarithms.
    EXPECT_EQ(vrs_gf_log[0], 255);
    for (int i = 0; i < 255; ++i) {
        // The exp table repeats after 255 entries, so an index up to 509 reads the same as its
        // value mod 255.
        EXPECT_EQ(vorl_gf256_exp[i + 255], vorl_gf256_exp[i]);
        EXPECT_EQ(vrs_gf_log[vorl_gf256_exp[i]], i);
    }
    // 0 has no inverse and the table holds 0 there. Every other value times its inverse must give
    // 1.
    EXPECT_EQ(vrs_inverse[0], 0);
    for (int v = 1; v < 256; ++v) EXPECT_EQ(vrs_gf_mul(static_cast<u8>(v), vrs_inverse[v]), 1) << v;
    // The multiplication table is compared with ISA-L's gf_mul over all 65536 pairs. Any
    // difference would make the two codecs disagree.
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) mismatches += gf_mul_table[a][b] != gf_mul(static_cast<u8>(a), static_cast<u8>(b));
    }
    EXPECT_EQ(mismatches, 0);
    // vrs_modnn reduces modulo 255, for example 509 -> 254 and 510 -> 0. The last pair is 64516 =
    // 255 * 253 + 1, so it expects 1.
    const std::pair<s32, s32> modnn[] = {{0, 0}, {254, 254}, {255, 0}, {256, 1}, {509, 254}, {510, 0}, {254 * 254, (254 * 254) % 255}};
    for (auto [x, r] : modnn) EXPECT_EQ(vrs_modnn(x), r) << x;
}

TEST(Gf256, EveryKernelGivesTheTableKernelsBytes) {
    vrs_gf_init();
    std::mt19937 rng(7);
    const vrs_gf_kernel kernels[] = {VRS_GF_KERNEL_SSSE3, VRS_GF_KERNEL_AVX2};
    int tried = 0;
    for (vrs_gf_kernel kernel : kernels) {
        if (!vrs_gf_kernel_available(kernel)) continue;
        ++tried;
        // The lengths sit on both sides of the 16- and 32-byte vector widths, with 0 and 1 at the
        // short end. The constants include 0 and 1, where the product is trivial.
        for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 63, 100, 1200, 1461}) {
            for (int c : {0, 1, 2, 0x1D, 0x8E, 255}) {
                // Three spare bytes let dst start at offset 1 and src at offset 3. Both runs start
                // from the same base bytes, so what is compared is the accumulated XOR.
                Bytes src = random_bytes(rng, n + 3), base = random_bytes(rng, n + 3);
                Bytes expected = base, got = base;
                // Odd offsets: the kernels take unaligned buffers.
                vrs_gf_addmul_with(VRS_GF_KERNEL_TABLE, expected.data() + 1, src.data() + 3, static_cast<u8>(c), n);
                vrs_gf_addmul_with(kernel, got.data() + 1, src.data() + 3, static_cast<u8>(c), n);
                ASSERT_EQ(got, expected) << "kernel " << kernel << " n " << n << " c " << c;
            }
        }
    }
    // The plain kernel against the definition.
    Bytes src = random_bytes(rng, 37), dst(37, 0x5A), expected = dst;
    // The definition itself: each dst byte gets the field product c * src XORed into it.
    for (size_t i = 0; i < 37; ++i) expected[i] ^= gf_mul(0x53, src[i]);
    vrs_gf_addmul_with(VRS_GF_KERNEL_TABLE, dst.data(), src.data(), 0x53, 37);
    EXPECT_EQ(dst, expected);
    // The skip comes last, so the table kernel is still checked on a CPU with no vector kernel.
    if (tried == 0) GTEST_SKIP() << "no vector kernel on this CPU; the table kernel was checked";
}

// The many-output dot product of the vector path against the table path, with symbols and
// outputs of assorted lengths (pieces that end inside 32 bytes, outputs longer and shorter
// than the sources, empty sources) and output counts that split into several passes.
TEST(Gf256, DotProductsOfEveryKernelAgree) {
    vrs_gf_init();
    std::mt19937 rng(3);
    for (int outputs : {1, 2, 5, 6, 7, 13}) {
        for (int count : {1, 3, 40}) {
            std::vector<Bytes> srcs;
            std::vector<const u8*> src_ptrs;
            std::vector<s32> src_lens;
            for (int j = 0; j < count; ++j) {
                // rng() % 200 can be 0, so empty sources occur. The lengths differ from each other
                // and from the outputs.
                srcs.push_back(random_bytes(rng, rng() % 200));
                src_ptrs.push_back(srcs.back().data());
                src_lens.push_back(static_cast<s32>(srcs.back().size()));
            }
            // There is one coefficient per output and source. Forcing the first to 0 makes sure a
            // zero coefficient is always among them.
            Bytes coefs = random_bytes(rng, static_cast<size_t>(outputs) * count);
            coefs[0] = 0;
            std::vector<Bytes> expected, got;
            std::vector<size_t> lens;
            for (int o = 0; o < outputs; ++o) {
                // Outputs are 1 to 230 bytes long and start with random bytes. Both paths start
                // from identical copies, so they must agree on the bytes they add and on the bytes
                // they leave alone.
                expected.push_back(random_bytes(rng, 1 + rng() % 230));
                lens.push_back(expected.back().size());
            }
            got = expected;
            std::vector<u8*> exp_ptrs, got_ptrs;
            for (int o = 0; o < outputs; ++o) {
                exp_ptrs.push_back(expected[o].data());
                got_ptrs.push_back(got[o].data());
            }
            vrs_gf_dot_many_with(VRS_GF_KERNEL_TABLE, exp_ptrs.data(), lens.data(), outputs, src_ptrs.data(), src_lens.data(),
                                 coefs.data(), count, count);
            // vrs_gf_dot_many picks its own kernel; the failure message names the one it chose.
            vrs_gf_dot_many(got_ptrs.data(), lens.data(), outputs, src_ptrs.data(), src_lens.data(), coefs.data(), count, count);
            ASSERT_EQ(got, expected) << outputs << " outputs, " << count << " sources, kernel " << vrs_gf_best_kernel();
        }
    }
}

TEST(VrsMatrix, RepairRowsOfSmallBlocks) {
    struct Case {
        s32 k, m;
        std::vector<Bytes> rows;
    };
    // Each case lists the expected repair rows. With k = 1 every row is {1}, so encode copies the
    // source into every repair.
    const Case cases[] = {
        {2, 1, {{3, 2}}},
        {3, 2, {{15, 8, 6}, {45, 48, 28}}},
        {1, 4, {{1}, {1}, {1}, {1}}},  // one source: every repair is the source
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "k=" << c.k << " m=" << c.m);
        Bytes matrix = our_matrix(c.k, c.m);
        for (s32 r = 0; r < c.k; ++r) {
            for (s32 col = 0; col < c.k; ++col) EXPECT_EQ(matrix[r * c.k + col], r == col ? 1 : 0);
        }
        // Repair row i is the slice from (k + i) * k to (k + i + 1) * k, below the identity block.
        for (s32 i = 0; i < c.m; ++i) EXPECT_EQ(Bytes(matrix.begin() + (c.k + i) * c.k, matrix.begin() + (c.k + i + 1) * c.k), c.rows[i]);
    }
}

// For every k, our repair rows for m = 255 - k equal those built with ISA-L's arithmetic,
// and the rows for a smaller m are their prefix. ISA-L's inversion is O(k^3) and our rows
// O(k^2 (255 - k)), which weighs most for small k: the range of k is cut into five shares
// of about equal work (7-11 CPU-s each in the sanitizer build) that run as separate cases.
class VrsMatrixForEveryK : public testing::TestWithParam<std::pair<int, int>> {};

// Each share covers k in [first, second). The upper bound 255 is exclusive, so k runs 1..254 and m
// = 255 - k is never 0.
TEST_P(VrsMatrixForEveryK, RepairRowsEqualThoseBuiltWithIsal) {
    for (int k = GetParam().first; k < GetParam().second; ++k) {
        Bytes expected = isal_repair_rows(k);
        Bytes ours = our_matrix(k, 255 - k);
        // The first k * k bytes are the identity block, which ISA-L's rows do not include.
        ASSERT_EQ(Bytes(ours.begin() + k * k, ours.end()), expected) << "k=" << k;
        // The smaller m varies with k and stays in 1..255 - k. For k = 200, 200 % 55 = 35 gives m
        // = 36; for k = 1 it gives m = 2.
        int m = 1 + k % (255 - k);
        Bytes prefix = our_matrix(k, m);
        ASSERT_EQ(Bytes(prefix.begin() + k * k, prefix.end()), Bytes(expected.begin(), expected.begin() + m * k)) << "k=" << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, VrsMatrixForEveryK,
                         testing::Values(std::make_pair(1, 140), std::make_pair(140, 180), std::make_pair(180, 213),
                                         std::make_pair(213, 236), std::make_pair(236, 255)));

TEST(VrsCodec, ParityEqualsIsalEncodeWithOurRows) {
    std::mt19937 rng(11);
    // The shapes include the single-symbol case (1, 1) and (127, 128), where k + m reaches the
    // limit of 255.
    const std::pair<int, int> shapes[] = {{1, 1}, {2, 1}, {10, 2}, {20, 5}, {100, 25}, {200, 55}, {127, 128}};
    for (auto [k, m] : shapes) {
        SCOPED_TRACE(testing::Message() << "k=" << k << " m=" << m);
        // Lengths of 1200 to 1206 bytes, so most blocks are not a multiple of the vector widths.
        // For k = 100, 100 % 7 = 2 gives 1202.
        const int len = 1200 + k % 7;
        std::vector<Bytes> data;
        for (int j = 0; j < k; ++j) data.push_back(random_bytes(rng, len));
        Block block(data, m, len);
        Codec codec = make_codec(ZAVFEC_ENCODE, k, m);
        ASSERT_EQ(zavfec_encode(codec.get(), block.sources.data(), k, block.repairs.data(), m), VORL_OK);

        Bytes matrix = our_matrix(k, m);
        // ec_init_tables expands every coefficient into 32 bytes, and there are k * m
        // coefficients.
        std::vector<u8> tables(static_cast<size_t>(32) * k * m);
        // ISA-L is given only the repair rows, which start after the k * k identity bytes.
        ec_init_tables(k, m, matrix.data() + k * k, tables.data());
        std::vector<u8*> in, out;
        std::vector<Bytes> parity(m, Bytes(len));
        for (auto& d : data) in.push_back(d.data());
        for (auto& p : parity) out.push_back(p.data());
        ec_encode_data(len, k, m, tables.data(), in.data(), out.data());
        for (int i = 0; i < m; ++i) ASSERT_EQ(block.repair_data[i], parity[i]) << "repair " << i;
    }
}

// Random erasures up to m: our decode and ISA-L's inversion of the same decode matrix give
// the lost bytes back.
TEST(VrsCodec, RandomErasuresDecodeLikeIsal) {
    std::mt19937 rng(23);
    const std::pair<int, int> shapes[] = {{2, 1}, {10, 2}, {20, 5}, {50, 50}, {100, 25}, {200, 55}};
    for (auto [k, m] : shapes) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << "k=" << k << " m=" << m << " round " << round);
            const int len = 300;
            std::vector<Bytes> data;
            for (int j = 0; j < k; ++j) data.push_back(random_bytes(rng, len));
            Block block(data, m, len);
            Codec encoder = make_codec(ZAVFEC_ENCODE, k, m);
            ASSERT_EQ(zavfec_encode(encoder.get(), block.sources.data(), k, block.repairs.data(), m), VORL_OK);

            // Lose 1 to m symbols in all: one source for certain, the others sources or repairs.
            std::vector<int> order(k + m);
            // order is a permutation of every symbol, with indices below k for sources and k + i
            // for repair i.
            for (int i = 0; i < k + m; ++i) order[i] = i;
            // Swapping a random source to the front guarantees that the first lost symbol is a
            // source. The shuffle then mixes the rest.
            std::swap(order[0], order[rng() % k]);
            std::shuffle(order.begin() + 1, order.end(), rng);
            // Between 1 and m symbols are lost, never more than the code can repair.
            int lost = 1 + static_cast<int>(rng() % m);
            std::vector<int> lost_sources;
            for (int i = 0; i < lost; ++i) {
                if (order[i] < k) {
                    block.lose_source(order[i]);
                    lost_sources.push_back(order[i]);
                } else {
                    block.repairs[order[i] - k].status = ZAVFEC_SYM_LOST;
                }
            }
            // The list is sorted so that isal_out[i], built in this order, pairs with
            // lost_sources[i] in the checks.
            std::sort(lost_sources.begin(), lost_sources.end());

            // ISA-L: the available symbols, the first k of them in our order, inverted.
            Bytes matrix = our_matrix(k, m);
            std::vector<int> rows;
            std::vector<u8*> in;
            int next_repair = 0;
            // Each missing source position is filled by the next available repair. At most m
            // symbols are lost, so the available repairs, m minus the lost repairs, are never
            // fewer than the lost sources, and next_repair stays below m.
            for (int j = 0; j < k; ++j) {
                if (block.sources[j].status != ZAVFEC_SYM_LOST) {
                    rows.push_back(j);
                    in.push_back(block.source_data[j].data());
                    continue;
                }
                while (block.repairs[next_repair].status == ZAVFEC_SYM_LOST) ++next_repair;
                rows.push_back(k + next_repair);
                in.push_back(block.repair_data[next_repair].data());
                ++next_repair;
            }
            Bytes d(static_cast<size_t>(k) * k), inverse(static_cast<size_t>(k) * k);
            // d holds the generator rows of the k chosen symbols. Its inverse maps those symbols
            // back to the k sources.
            for (int j = 0; j < k; ++j) std::copy(matrix.begin() + rows[j] * k, matrix.begin() + (rows[j] + 1) * k, d.begin() + j * k);
            ASSERT_EQ(gf_invert_matrix(d.data(), inverse.data(), k), 0);
            Bytes wanted_rows;
            // Only the inverse rows of the lost sources are kept, one output each for
            // ec_encode_data.
            for (int j : lost_sources) wanted_rows.insert(wanted_rows.end(), inverse.begin() + j * k, inverse.begin() + (j + 1) * k);
            const int e = static_cast<int>(lost_sources.size());
            std::vector<u8> tables(static_cast<size_t>(32) * k * e);
            ec_init_tables(k, e, wanted_rows.data(), tables.data());
            std::vector<Bytes> isal_out(e, Bytes(len));
            std::vector<u8*> out;
            for (auto& o : isal_out) out.push_back(o.data());
            ec_encode_data(len, k, e, tables.data(), in.data(), out.data());

            Codec decoder = make_codec(ZAVFEC_DECODE, k, m);
            ASSERT_EQ(zavfec_decode(decoder.get(), block.sources.data(), k, block.repairs.data(), m), VORL_OK);
            for (int i = 0; i < e; ++i) {
                int j = lost_sources[i];
                EXPECT_EQ(block.sources[j].status, ZAVFEC_SYM_RECOVERED);
                ASSERT_EQ(block.source_data[j], data[j]) << "source " << j;
                ASSERT_EQ(isal_out[i], data[j]) << "ISA-L, source " << j;
            }
        }
    }
}

TEST(VrsCodec, ParameterAndDirectionChecks) {
    struct Case {
        const char* name;
        s32 k, m, result;
    };
    // The cases show the accepted range: k >= 1, m >= 1 and k + m <= 255.
    const Case cases[] = {
        {"k + m = 255", 200, 55, VORL_OK}, {"k + m = 256", 200, 56, VORL_EPARAM}, {"k = 0", 0, 1, VORL_EPARAM},
        {"m = 0", 1, 0, VORL_EPARAM},      {"negative k", -1, 3, VORL_EPARAM},    {"k = 1", 1, 1, VORL_OK},
        {"k = 254", 254, 1, VORL_OK},      {"m = 254", 1, 254, VORL_OK},
    };
    Codec codec(zavfec_create(ZAVFEC_VRS, ZAVFEC_ENCODE));
    for (const auto& c : cases) {
        zavfec_param_t param = {c.k, c.m};
        EXPECT_EQ(zavfec_set_parameter(codec.get(), &param), c.result) << c.name;
    }
    EXPECT_EQ(zavfec_set_parameter(codec.get(), nullptr), VORL_EPARAM);
    // Only ZAVFEC_VRS creates a codec; the 2D and RaptorQ kinds return nullptr.
    EXPECT_EQ(zavfec_create(ZAVFEC_2D, ZAVFEC_ENCODE), nullptr);
    EXPECT_EQ(zavfec_create(ZAVFEC_RAPTORQ, ZAVFEC_DECODE), nullptr);
    EXPECT_EQ(zavfec_destroy(nullptr), VORL_OK);

    // Setting the same parameters again keeps the matrix; others rebuild it, and coming
    // back gives the first one's bytes again.
    auto* vrs = static_cast<vrs_fec*>(codec.get());
    zavfec_param_t param = {3, 2};
    ASSERT_EQ(zavfec_set_parameter(codec.get(), &param), VORL_OK);
    // matrix() exposes the codec's stored generator. Its (3 + 2) * 3 = 15 bytes are compared
    // across resets.
    const u8* first = vrs->matrix();
    Bytes before(first, first + 15);
    ASSERT_EQ(zavfec_set_parameter(codec.get(), &param), VORL_OK);
    // The same pointer after the same parameters shows the matrix was kept, not rebuilt.
    EXPECT_EQ(vrs->matrix(), first);
    EXPECT_EQ(Bytes(vrs->matrix(), vrs->matrix() + 15), before);
    zavfec_param_t other = {4, 2};
    ASSERT_EQ(zavfec_set_parameter(codec.get(), &other), VORL_OK);
    Bytes expected(24);
    ASSERT_TRUE(vrs_build_matrix(4, 2, expected.data()));
    EXPECT_EQ(Bytes(vrs->matrix(), vrs->matrix() + 24), expected);
    // Coming back to (3, 2) checks the bytes, not the pointer: the rebuilt matrix may live
    // elsewhere.
    ASSERT_EQ(zavfec_set_parameter(codec.get(), &param), VORL_OK);
    EXPECT_EQ(Bytes(vrs->matrix(), vrs->matrix() + 15), before);

    Bytes s0(10, 1), s1(10, 2), s2(10, 3), r0(10, 0), r1(10, 0);
    zavfec_source_sym_t sources[3] = {{s0.data(), 10, ZAVFEC_SYM_AVAIL}, {s1.data(), 10, ZAVFEC_SYM_AVAIL}, {s2.data(), 10, ZAVFEC_SYM_AVAIL}};
    zavfec_repaire_sym_t repairs[2] = {{r0.data(), 10, ZAVFEC_SYM_AVAIL}, {r1.data(), 10, ZAVFEC_SYM_AVAIL}};
    // Counts that differ from the configured (3, 2) are refused, as are null sources.
    EXPECT_EQ(zavfec_encode(codec.get(), sources, 2, repairs, 2), VORL_EPARAM);
    EXPECT_EQ(zavfec_encode(codec.get(), sources, 3, repairs, 1), VORL_EPARAM);
    EXPECT_EQ(zavfec_encode(codec.get(), nullptr, 3, repairs, 2), VORL_EPARAM);
    EXPECT_EQ(zavfec_decode(codec.get(), sources, 3, repairs, 3), VORL_EPARAM);
    Codec decoder = make_codec(ZAVFEC_DECODE, 3, 2);
    // A decode-direction codec refuses to encode.
    EXPECT_EQ(zavfec_encode(decoder.get(), sources, 3, repairs, 2), VORL_ENOTSUPP);
    // A codec never given parameters has no matrix: encode refuses, decode of nothing is done.
    Codec bare(zavfec_create(ZAVFEC_VRS, ZAVFEC_ENCODE));
    // With no sources and no repairs there is nothing to decode. The repair buffer stays as it
    // was.
    EXPECT_EQ(zavfec_decode(bare.get(), sources, 0, repairs, 0), VORL_OK);
    EXPECT_EQ(r0, Bytes(10, 0));
}

TEST(VrsCodec, EdgeCasesOfDecode) {
    std::mt19937 rng(5);
    const s32 k = 4, m = 3;
    // Sources of different lengths; repairs as long as the longest.
    const size_t lengths[k] = {100, 40, 73, 1};
    std::vector<Bytes> data;
    for (size_t n : lengths) data.push_back(random_bytes(rng, n));
    struct Case {
        const char* name;
        std::vector<int> lost_sources, lost_repairs;
        s32 result;
        std::vector<int> recovered;
    };
    // Each case marks the sources and repairs lost before decoding and lists the sources that must
    // come back. With m = 3, four lost symbols ("too much lost", "all lost") cannot be repaired
    // and return VORL_EUNDEF.
    const Case cases[] = {
        {"nothing lost", {}, {}, VORL_OK, {}},
        {"one lost", {1}, {}, VORL_OK, {1}},
        {"as many lost as repairs", {0, 2, 3}, {}, VORL_OK, {0, 2, 3}},
        {"lost repairs are skipped", {3}, {0, 1}, VORL_OK, {3}},
        {"a lost repair between two used", {0, 1}, {1}, VORL_OK, {0, 1}},
        {"too much lost", {0, 1, 2}, {2}, VORL_EUNDEF, {}},
        {"all lost", {0, 1, 2, 3}, {}, VORL_EUNDEF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Block block(data, m, 100);
        Codec encoder = make_codec(ZAVFEC_ENCODE, k, m);
        // The repair size is the longest source, 100 bytes here.
        EXPECT_EQ(zavfec_get_repaire_sym_size(encoder.get(), block.sources.data(), k), 100);
        ASSERT_EQ(zavfec_encode(encoder.get(), block.sources.data(), k, block.repairs.data(), m), VORL_OK);
        for (int j : c.lost_sources) block.lose_source(j);
        for (int i : c.lost_repairs) block.repairs[i].status = ZAVFEC_SYM_LOST;
        // This snapshot of the sources after the losses is what a failed or partial decode must
        // leave unchanged.
        std::vector<Bytes> before = block.source_data;
        Codec decoder = make_codec(ZAVFEC_DECODE, k, m);
        EXPECT_EQ(zavfec_get_max_source_sym_size(decoder.get(), block.repairs.data(), m), c.lost_repairs.size() == 3 ? 0 : 100);
        EXPECT_EQ(zavfec_decode(decoder.get(), block.sources.data(), k, block.repairs.data(), m), c.result);
        for (int j = 0; j < k; ++j) {
            bool recovered = std::find(c.recovered.begin(), c.recovered.end(), j) != c.recovered.end();
            if (recovered) {
                EXPECT_EQ(block.sources[j].status, ZAVFEC_SYM_RECOVERED) << j;
                // Comparing whole vectors also checks the length, so a recovered 1-byte source
                // gets exactly 1 byte back.
                EXPECT_EQ(block.source_data[j], data[j]) << "source " << j << " exactly at its own length";
            } else {
                EXPECT_NE(block.sources[j].status, ZAVFEC_SYM_RECOVERED) << j;
                // Sources that are not recovered keep their bytes; lost ones stay zeroed when
                // decode fails.
                EXPECT_EQ(block.source_data[j], before[j]) << "source " << j << " untouched";
            }
        }
    }
    // Destination bytes beyond a shorter contributing symbol stay: with one source and one
    // repair, the repair's tail beyond the source is never written.
    Bytes src = random_bytes(rng, 10), rep(16, 0);
    zavfec_source_sym_t s = {src.data(), 10, ZAVFEC_SYM_AVAIL};
    zavfec_repaire_sym_t r = {rep.data(), 16, ZAVFEC_SYM_AVAIL};
    Codec one = make_codec(ZAVFEC_ENCODE, 1, 1);
    ASSERT_EQ(zavfec_encode(one.get(), &s, 1, &r, 1), VORL_OK);
    // The (1, 1) repair row is {1}, so the first 10 repair bytes are the source and the 6-byte
    // tail keeps its zeros.
    EXPECT_EQ(Bytes(rep.begin(), rep.begin() + 10), src);
    EXPECT_EQ(Bytes(rep.begin() + 10, rep.end()), Bytes(6, 0));
    // The lengths of a block (the sender's 2-byte length symbols) come back as well.
    u8 len0[2] = {0, 100}, len1[2] = {0, 40}, len_rep[2] = {0, 0};
    // Two-byte symbols holding 100 and 40 in their second byte, with zero first bytes.
    zavfec_source_sym_t lens[2] = {{len0, 2, ZAVFEC_SYM_AVAIL}, {len1, 2, ZAVFEC_SYM_AVAIL}};
    zavfec_repaire_sym_t lrep = {len_rep, 2, ZAVFEC_SYM_AVAIL};
    Codec two = make_codec(ZAVFEC_ENCODE, 2, 1);
    ASSERT_EQ(zavfec_encode(two.get(), lens, 2, &lrep, 1), VORL_OK);
    // The (2, 1) repair row is {3, 2}. The second byte is 3*100 ^ 2*40, and the first stays 0
    // because both sources are 0 there.
    EXPECT_EQ(len_rep[1], gf_mul(3, 100) ^ gf_mul(2, 40));  // 3 * s0 + 2 * s1
    // Zeroing and marking source 0 lost leaves only source 1 and the repair. Decode must solve 3 *
    // s0 = r ^ 2 * s1 for 100.
    memset(len0, 0, 2);
    lens[0].status = ZAVFEC_SYM_LOST;
    Codec two_dec = make_codec(ZAVFEC_DECODE, 2, 1);
    ASSERT_EQ(zavfec_decode(two_dec.get(), lens, 2, &lrep, 1), VORL_OK);
    EXPECT_EQ(len0[1], 100);
}

}  // namespace
