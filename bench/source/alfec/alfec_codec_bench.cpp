// The erasure codec beside ISA-L's ec_encode_data handed the same matrix, and beside a plain
// byte-table loop, for blocks of 1200-byte symbols. Throughput counts the k source symbols of
// a block (encode: the block protected; decode: the block made whole again, m sources lost).
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>
#include <string.h>

#include <random>
#include <vector>

#include "source/alfec/vrs_fec.h"
#include "source/alfec/zav_fec.h"
#include "source/common/vorl_gf256.h"

namespace {

// Symbol size in bytes; every data and parity buffer, descriptor length and byte count below uses
// it.
constexpr int kSymbol = 1200;

// One coding block of k source and m repair symbols of kSymbol bytes, plus the (k+m)×k coding
// matrix whose rows k to k+m-1 produce the repairs. The descriptors in sources and repairs point
// into data and parity, so those vectors must not be resized after construction.
struct Block {
    int k, m;
    std::vector<std::vector<u8>> data, parity;
    std::vector<zavfec_source_sym_t> sources, repairs;
    std::vector<u8> matrix;

    Block(int k_, int m_) : k(k_), m(m_), data(k_, std::vector<u8>(kSymbol)), parity(m_, std::vector<u8>(kSymbol)) {
        // Seeded from the shape, e.g. 10*256+2 = 2562 for (10, 2), so every benchmark of one shape
        // codes the same bytes.
        std::mt19937 rng(static_cast<unsigned>(k * 256 + m));
        for (auto& d : data) {
            for (auto& b : d) b = static_cast<u8>(rng());
        }
        for (auto& d : data) sources.push_back({d.data(), kSymbol, ZAVFEC_SYM_AVAIL});
        for (auto& p : parity) repairs.push_back({p.data(), kSymbol, ZAVFEC_SYM_AVAIL});
        // (k+m) rows of k coefficients; for (10, 2) that is 120 bytes, the parity rows starting at
        // offset 100.
        matrix.resize(static_cast<size_t>(k + m) * k);
        vrs_build_matrix(k, m, matrix.data());
    }
    void zero_parity() {
        for (auto& p : parity) memset(p.data(), 0, kSymbol);
    }
};

// A VRS encoder or decoder configured for k sources and m repairs; the caller destroys it.
zavfec_t codec_for(zavfec_dir_t dir, int k, int m) {
    zavfec_t codec = zavfec_create(ZAVFEC_VRS, dir);
    zavfec_param_t param = {k, m};
    zavfec_set_parameter(codec, &param);
    return codec;
}

// Only source bytes count: for k = 20 an iteration is 20 * 1200 = 24000 bytes, whatever m is.
void count(benchmark::State& state, int k) { state.SetBytesProcessed(state.iterations() * k * kSymbol); }

void BM_Encode(benchmark::State& state) {
    Block b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    zavfec_t codec = codec_for(ZAVFEC_ENCODE, b.k, b.m);
    for (auto _ : state) {
        b.zero_parity();  // the codec's contract: repairs start zeroed
        zavfec_encode(codec, b.sources.data(), b.k, b.repairs.data(), b.m);
        benchmark::ClobberMemory();
    }
    zavfec_destroy(codec);
    count(state, b.k);
}

void BM_EncodeIsal(benchmark::State& state) {
    Block b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // ec_init_tables takes 32 bytes per coefficient and is handed only the m parity rows, so ISA-L
    // encodes with the same matrix as the codec.
    std::vector<u8> tables(static_cast<size_t>(32) * b.k * b.m);
    ec_init_tables(b.k, b.m, b.matrix.data() + b.k * b.k, tables.data());
    std::vector<u8*> in, out;
    for (auto& d : b.data) in.push_back(d.data());
    for (auto& p : b.parity) out.push_back(p.data());
    for (auto _ : state) {
        ec_encode_data(kSymbol, b.k, b.m, tables.data(), in.data(), out.data());
        benchmark::ClobberMemory();
    }
    count(state, b.k);
}

void BM_EncodeByteTable(benchmark::State& state) {
    Block b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    vrs_gf_init();
    for (auto _ : state) {
        b.zero_parity();
        // vrs_gf_addmul_with accumulates into the parity, which is why it is zeroed first: parity
        // i is the sum over j of data j times coefficient (k+i, j), e.g. matrix[113] for k = 10, i
        // = 1, j = 3.
        for (int i = 0; i < b.m; ++i) {
            for (int j = 0; j < b.k; ++j) {
                vrs_gf_addmul_with(VRS_GF_KERNEL_TABLE, b.parity[i].data(), b.data[j].data(), b.matrix[(b.k + i) * b.k + j], kSymbol);
            }
        }
        benchmark::ClobberMemory();
    }
    count(state, b.k);
}

// The first m sources lost; each round hands the decoder zeroed buffers again.
struct LostBlock : Block {
    std::vector<std::vector<u8>> original;
    LostBlock(int k_, int m_) : Block(k_, m_) {
        // Encoding once with the codec fills parity; original keeps the sources so each decoder's
        // output can be compared.
        zavfec_t encoder = codec_for(ZAVFEC_ENCODE, k, m);
        zavfec_encode(encoder, sources.data(), k, repairs.data(), m);
        zavfec_destroy(encoder);
        original = data;
    }
    void lose() {
        for (int j = 0; j < m; ++j) {
            memset(data[j].data(), 0, kSymbol);
            sources[j].status = ZAVFEC_SYM_LOST;
        }
    }
    // The k symbols a decoder uses: the m repairs in place of the lost sources.
    const u8* symbol(int j) const { return j < m ? parity[j].data() : data[j].data(); }
    // The rows of those symbols, inverted: the lost sources' rows come first.
    std::vector<u8> inverse() const {
        // Row j of this k×k matrix describes symbol(j): the coding row k+j for a repair, an
        // identity row for a surviving source. For (10, 2), rows 0 and 1 are coding rows 10 and 11
        // and rows 2 to 9 are identity. After inversion, row i < m gives lost source i from the k
        // symbols.
        std::vector<u8> d(static_cast<size_t>(k) * k, 0);
        for (int j = 0; j < k; ++j) {
            if (j < m) {
                memcpy(&d[j * k], &matrix[(k + j) * k], k);
            } else {
                d[j * k + j] = 1;
            }
        }
        vrs_invert_matrix(d.data(), k);
        return d;
    }
};

void BM_Decode(benchmark::State& state) {
    LostBlock b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    zavfec_t codec = codec_for(ZAVFEC_DECODE, b.k, b.m);
    for (auto _ : state) {
        // lose() runs inside the timed loop, so zeroing m symbols is part of each decoder's
        // measured cost alike.
        b.lose();
        if (zavfec_decode(codec, b.sources.data(), b.k, b.repairs.data(), b.m) != VORL_OK) state.SkipWithError("decode failed");
        benchmark::ClobberMemory();
    }
    // Only the last round's output is compared with the saved sources.
    if (b.data != b.original) state.SkipWithError("wrong bytes");
    zavfec_destroy(codec);
    count(state, b.k);
}

// ISA-L's decode of the same block: invert the rows of the symbols at hand, then compute
// the m lost sources from them.
void BM_DecodeIsal(benchmark::State& state) {
    LostBlock b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int k = b.k, m = b.m;
    std::vector<u8> d(static_cast<size_t>(k) * k), inverse(static_cast<size_t>(k) * k);
    std::vector<u8> tables(static_cast<size_t>(32) * k * m);
    std::vector<u8*> in, out;
    // Input pointers are taken once: symbol(j) points at the parity for j < m and at surviving
    // data otherwise, and those buffers never move.
    for (int j = 0; j < k; ++j) in.push_back(const_cast<u8*>(b.symbol(j)));
    for (int j = 0; j < m; ++j) out.push_back(b.data[j].data());
    for (auto _ : state) {
        b.lose();
        // The matrix, its inverse and the tables are rebuilt every round, so the timing includes
        // them. The memset clears whatever the previous round left in an identity row before its
        // diagonal entry is set.
        for (int j = 0; j < k; ++j) {
            if (j < m) {
                memcpy(&d[j * k], &b.matrix[(k + j) * k], k);
            } else {
                memset(&d[j * k], 0, k);
                d[j * k + j] = 1;
            }
        }
        gf_invert_matrix(d.data(), inverse.data(), k);
        // Only the first m rows of the inverse, those of the lost sources, become tables, so
        // ec_encode_data writes exactly the m lost sources into out.
        ec_init_tables(k, m, inverse.data(), tables.data());
        ec_encode_data(kSymbol, k, m, tables.data(), in.data(), out.data());
        benchmark::ClobberMemory();
    }
    if (b.data != b.original) state.SkipWithError("wrong bytes");
    count(state, k);
}

void BM_DecodeByteTable(benchmark::State& state) {
    LostBlock b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    vrs_gf_init();
    for (auto _ : state) {
        b.lose();
        // lose() has zeroed data[i] for i < m, so the accumulation below starts from zero without
        // a separate clear.
        std::vector<u8> inverse = b.inverse();
        for (int i = 0; i < b.m; ++i) {
            for (int j = 0; j < b.k; ++j) {
                vrs_gf_addmul_with(VRS_GF_KERNEL_TABLE, b.data[i].data(), b.symbol(j), inverse[i * b.k + j], kSymbol);
            }
        }
        benchmark::ClobberMemory();
    }
    if (b.data != b.original) state.SkipWithError("wrong bytes");
    count(state, b.k);
}

// Each pair is (k, m): sources and repairs per block.
void Shapes(benchmark::internal::Benchmark* b) { b->Args({10, 2})->Args({20, 5})->Args({100, 25}); }

BENCHMARK(BM_Encode)->Apply(Shapes);
BENCHMARK(BM_EncodeIsal)->Apply(Shapes);
BENCHMARK(BM_EncodeByteTable)->Apply(Shapes);
BENCHMARK(BM_Decode)->Apply(Shapes);
BENCHMARK(BM_DecodeIsal)->Apply(Shapes);
BENCHMARK(BM_DecodeByteTable)->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
