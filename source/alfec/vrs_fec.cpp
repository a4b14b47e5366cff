// Vandermonde Reed-Solomon erasure code.
#include "source/alfec/vrs_fec.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "source/common/vorl_gf256.h"

namespace {

// Bounds k + m and sizes every per-symbol stack array below.
constexpr s32 kMaxSymbols = 255;

// Replaces the k x k Vandermonde block (row r holds the powers of the point p_r, which is
// its column 1) by its inverse, from the coefficients of prod(x - p_j).
void invert_vandermonde(u8* block, s32 k) {
    // Column 0 of every row is 1, so a 1 x 1 block is [1].
    if (k == 1) return;  // (1)
    u8 c[kMaxSymbols] = {0};
    u8 b[kMaxSymbols];
    u8 p[kMaxSymbols];
    // Column 1 holds each row's point raised to the first power.
    for (s32 i = 0; i < k; ++i) p[i] = block[i * k + 1];
    // Builds the coefficients one point per pass. Subtraction is XOR in GF(2^8), so each pass
    // multiplies in (x + p[i]).
    c[k - 1] = p[0];
    for (s32 i = 1; i < k; ++i) {
        for (s32 j = k - i; j < k - 1; ++j) c[j] ^= vrs_gf_mul(p[i], c[j + 1]);
        c[k - 1] ^= p[i];
    }
    // For each point, synthetic division of the product by (x - p[row]) leaves the quotient in b,
    // and t accumulates that quotient evaluated at the point by Horner's rule. b scaled by 1/t is
    // the row-th column of the inverse, hence the transposed store; t is nonzero while the points
    // are distinct.
    for (s32 row = 0; row < k; ++row) {
        u8 x = p[row];
        u8 t = 1;
        b[k - 1] = 1;
        for (s32 i = k - 2; i >= 0; --i) {
            b[i] = c[i + 1] ^ vrs_gf_mul(x, b[i + 1]);
            t = vrs_gf_mul(x, t) ^ b[i];
        }
        u8 scale = vrs_inverse[t];
        for (s32 col = 0; col < k; ++col) block[col * k + row] = vrs_gf_mul(scale, b[col]);
    }
}

}  // namespace

// Fills v with the Vandermonde rows, inverts its top k x k block in place, then writes the
// identity on top of out and, below it, each lower row of v times that inverse. Example with k =
// 2, m = 1 and a = exp[1]: the rows are (1, 0), (1, 1), (1, a), the top block is its own inverse,
// and the repair row comes out as (1 ^ a, a).
bool vrs_build_matrix(s32 k, s32 m, u8* out) {
    if (k < 1 || m < 1 || k + m > kMaxSymbols || !out) return false;
    vrs_gf_init();
    const s32 n = k + m;
    std::unique_ptr<u8[]> work(new (std::nothrow) u8[static_cast<size_t>(n) * k]);
    if (!work) return false;
    u8* v = work.get();
    // Row 0 is the point 0, row r the point alpha^(r-1).
    memset(v, 0, static_cast<size_t>(k));
    // So row 0 is (1, 0, ..., 0), with 0 to the power 0 taken as 1.
    v[0] = 1;
    for (s32 r = 1; r < n; ++r) {
        // vrs_modnn keeps the exponent inside the table; column c holds the point to the power c.
        for (s32 c = 0; c < k; ++c) v[r * k + c] = vorl_gf256_exp[vrs_modnn((r - 1) * c)];
    }
    invert_vandermonde(v, k);
    memset(out, 0, static_cast<size_t>(n) * k);
    // The top rows are written as the identity rather than multiplied out; the loop below reads
    // only the lower rows of v.
    for (s32 i = 0; i < k; ++i) out[i * k + i] = 1;
    for (s32 r = k; r < n; ++r) {
        for (s32 c = 0; c < k; ++c) {
            u8 sum = 0;
            for (s32 j = 0; j < k; ++j) sum ^= vrs_gf_mul(v[r * k + j], v[j * k + c]);
            out[r * k + c] = sum;
        }
    }
    return true;
}

// Gauss-Jordan with a pivot search. Each pass picks an unused pivot, moves it onto the diagonal by
// a row swap recorded in rows and cols, scales its row, and clears its column from every other
// row, storing the inverse in the same places.
bool vrs_invert_matrix(u8* matrix, s32 k) {
    if (k < 1 || k > kMaxSymbols) return false;
    vrs_gf_init();
    s32 pivots[kMaxSymbols] = {0};  // times each column was the pivot column
    s32 rows[kMaxSymbols];
    s32 cols[kMaxSymbols];
    u8 unit[kMaxSymbols] = {0};
    for (s32 col = 0; col < k; ++col) {
        s32 irow = -1;
        s32 icol = -1;
        // A nonzero diagonal entry in an unused column is taken without searching.
        if (pivots[col] != 1 && matrix[col * k + col] != 0) {
            irow = icol = col;
        } else {
            // Otherwise the first unused row with a nonzero entry in an unused column supplies the
            // pivot; if there is none, the matrix is singular.
            for (s32 row = 0; row < k && icol < 0; ++row) {
                if (pivots[row] == 1) continue;
                for (s32 ix = 0; ix < k; ++ix) {
                    if (pivots[ix] > 1) return false;  // a column used twice: singular
                    if (pivots[ix] == 0 && matrix[row * k + ix] != 0) {
                        irow = row;
                        icol = ix;
                        break;
                    }
                }
            }
            if (icol < 0) return false;
        }
        ++pivots[icol];
        // Swapping rows irow and icol puts the pivot at (icol, icol).
        if (irow != icol) {
            for (s32 ix = 0; ix < k; ++ix) {
                u8 t = matrix[irow * k + ix];
                matrix[irow * k + ix] = matrix[icol * k + ix];
                matrix[icol * k + ix] = t;
            }
        }
        rows[col] = irow;
        cols[col] = icol;
        u8* pivot_row = &matrix[icol * k];
        u8 c = pivot_row[icol];
        if (c == 0) return false;
        if (c != 1) {
            // In place: the pivot's own place takes the inverse, the identity's column.
            c = vrs_inverse[c];
            pivot_row[icol] = 1;
            for (s32 ix = 0; ix < k; ++ix) pivot_row[ix] = vrs_gf_mul(c, pivot_row[ix]);
        }
        // unit is the icol-th unit row for this pass only. A pivot row already equal to it would
        // leave every other row unchanged, so the elimination is skipped.
        unit[icol] = 1;
        if (memcmp(pivot_row, unit, static_cast<size_t>(k)) != 0) {
            for (s32 ix = 0; ix < k; ++ix) {
                if (ix == icol) continue;
                u8* p = &matrix[ix * k];
                // Zeroing the place first means the add of f times the pivot row leaves f times
                // the pivot's inverse there, which is the inverse's entry.
                u8 f = p[icol];
                p[icol] = 0;
                vrs_gf_addmul(p, pivot_row, f, static_cast<size_t>(k));
            }
        }
        unit[icol] = 0;
    }
    // Each row swap of the input is a column swap of the inverse, so the swaps are undone as
    // column swaps in reverse order.
    for (s32 col = k - 1; col >= 0; --col) {
        if (rows[col] == cols[col]) continue;
        for (s32 row = 0; row < k; ++row) {
            u8 t = matrix[row * k + rows[col]];
            matrix[row * k + rows[col]] = matrix[row * k + cols[col]];
            matrix[row * k + cols[col]] = t;
        }
    }
    return true;
}

vrs_fec::~vrs_fec() { free_matrices(); }

// Also resets both pointers, so a later set_param or decode allocates afresh.
void vrs_fec::free_matrices() {
    free(encode_matrix);
    free(decode_matrix);
    encode_matrix = nullptr;
    decode_matrix = nullptr;
}

s32 vrs_fec::set_param(zavfec_param_t* param) {
    if (!param) return VORL_EPARAM;
    s32 new_k = param->source_syms_num;
    s32 new_m = param->repaire_syms_num;
    if (new_k <= 0 || new_m <= 0 || new_k + new_m > kMaxSymbols) return VORL_EPARAM;
    // The matrix depends on k and m alone, and an encoder sets them again for every block:
    // building it anew each time was most of the time spent on FEC.
    if (encode_matrix && k == new_k && m == new_m) return VORL_OK;
    vrs_gf_init();
    // A k other than 0 means an earlier set_param ran. Changed sizes free both matrices, so decode
    // never reuses a decode_matrix sized for the old k.
    if (k != 0 && (k != new_k || m != new_m)) free_matrices();
    k = new_k;
    m = new_m;
    if (!encode_matrix) {
        encode_matrix = static_cast<u8*>(calloc(static_cast<size_t>(k + m) * k, 1));
        if (!encode_matrix) return VORL_ENOMEMORY;
    }
    // On failure both matrices go, and k and m keep their new values. encode then answers
    // VORL_ENOTINITED, and so does decode once something is lost, until set_param succeeds.
    if (!vrs_build_matrix(k, m, encode_matrix)) {
        free_matrices();
        return VORL_ENOMEMORY;
    }
    return VORL_OK;
}

s32 vrs_fec::encode(zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs, s32 repaire_num) {
    // The counts must match the last set_param.
    if (!sources || !repairs || source_num <= 0 || repaire_num <= 0 || source_num != k || repaire_num != m) {
        return VORL_EPARAM;
    }
    if (!is_encoder) return VORL_ENOTSUPP;
    if (!encode_matrix) return VORL_ENOTINITED;
    const u8* data[kMaxSymbols];
    s32 lengths[kMaxSymbols];
    for (s32 j = 0; j < k; ++j) {
        data[j] = sources[j].data;
        lengths[j] = sources[j].data_len;
    }
    // All repair rows in one call (a repair of no length gets nothing).
    u8* dsts[kMaxSymbols];
    size_t dst_lens[kMaxSymbols];
    s32 n = 0;
    bool all = true;
    for (s32 i = 0; i < m; ++i) {
        if (repairs[i].data_len <= 0) {
            all = false;
            continue;
        }
        dsts[n] = repairs[i].data;
        dst_lens[n++] = static_cast<size_t>(repairs[i].data_len);
    }
    // The repair rows k to k + m - 1 lie back to back from encode_matrix[k * k], so when every
    // repair is present one call covers them all.
    if (all) {
        vrs_gf_dot_many(dsts, dst_lens, n, data, lengths, &encode_matrix[k * k], k, k);
        return VORL_OK;
    }
    // With a repair skipped, dsts no longer lines up with consecutive rows, so each kept repair
    // goes with its own row k + i, and o indexes the packed dsts.
    for (s32 i = 0, o = 0; i < m; ++i) {
        if (repairs[i].data_len <= 0) continue;
        vrs_gf_dot_many(&dsts[o], &dst_lens[o], 1, data, lengths, &encode_matrix[(k + i) * k], k, k);
        ++o;
    }
    return VORL_OK;
}

s32 vrs_fec::decode(zavfec_source_sym_t* sources, s32 source_num, zavfec_repaire_sym_t* repairs, s32 repaire_num) {
    if (source_num != k || repaire_num != m) return VORL_EPARAM;
    // Only a codec whose set_param never ran has k of 0; it takes counts of 0 as a block with
    // nothing to do.
    if (k == 0) return VORL_OK;
    if (!sources || !repairs) return VORL_EPARAM;
    // Each lost source takes the next repair not lost, in order.
    s32 index[kMaxSymbols];
    s32 next_repair = 0;
    bool lost = false;
    // Example with k = 3, m = 2, source 1 and repair 0 lost: index becomes (0, 4, 2), where row 4
    // is repair 1. If the repairs run out, nothing has been changed yet.
    for (s32 j = 0; j < k; ++j) {
        if (sources[j].status != ZAVFEC_SYM_LOST) {
            index[j] = j;
            continue;
        }
        lost = true;
        while (next_repair < m && repairs[next_repair].status == ZAVFEC_SYM_LOST) ++next_repair;
        if (next_repair == m) return VORL_EUNDEF;
        index[j] = k + next_repair++;
    }
    if (!lost) return VORL_OK;
    if (!encode_matrix) return VORL_ENOTINITED;  // the last set_param failed
    if (!decode_matrix) {
        decode_matrix = static_cast<u8*>(malloc(static_cast<size_t>(k) * k));
        if (!decode_matrix) return VORL_ENOMEMORY;
    }
    // Row j maps the sources to the symbol used in place j: a unit row for a received source, the
    // generator row for a repair. Its inverse maps those symbols back, and every row is written
    // again on each call.
    for (s32 j = 0; j < k; ++j) {
        u8* row = &decode_matrix[j * k];
        if (index[j] < k) {
            memset(row, 0, static_cast<size_t>(k));
            row[j] = 1;
        } else {
            memcpy(row, &encode_matrix[index[j] * k], static_cast<size_t>(k));
        }
    }
    if (!vrs_invert_matrix(decode_matrix, k)) {
        free(decode_matrix);
        decode_matrix = nullptr;
        return VORL_EUNDEF;
    }
    const u8* data[kMaxSymbols];
    s32 lengths[kMaxSymbols];
    for (s32 j = 0; j < k; ++j) {
        // Repairs share the source symbol type, so both kinds feed data in index order.
        const zavfec_source_sym_t* symbol = index[j] < k ? &sources[j] : &repairs[index[j] - k];
        data[j] = symbol->data;
        lengths[j] = symbol->data_len;
    }
    // The lost sources' rows of the inverse, all of them in one call.
    u8* dsts[kMaxSymbols];
    size_t dst_lens[kMaxSymbols];
    s32 n = 0;
    // Only rows of lost sources are applied. memmove packs each row down to row n so that row o of
    // decode_matrix matches dsts[o]; n never exceeds i, so only rows already read are overwritten.
    for (s32 i = 0; i < k; ++i) {
        if (index[i] < k) continue;
        if (sources[i].data_len > 0) {
            dsts[n] = sources[i].data;
            dst_lens[n] = static_cast<size_t>(sources[i].data_len);
            if (n != i) memmove(&decode_matrix[n * k], &decode_matrix[i * k], static_cast<size_t>(k));
            ++n;
        }
        // A lost source of no length is still marked recovered, with nothing written.
        sources[i].status = ZAVFEC_SYM_RECOVERED;
    }
    vrs_gf_dot_many(dsts, dst_lens, n, data, lengths, decode_matrix, k, k);
    return VORL_OK;
}

namespace {

// Returns the longest data_len among symbols not lost; a null array or a count of 0 gives 0.
s32 longest_kept(const zavfec_source_sym_t* symbols, s32 count) {
    s32 longest = 0;
    for (s32 i = 0; symbols && i < count; ++i) {
        if (symbols[i].status != ZAVFEC_SYM_LOST && symbols[i].data_len > longest) longest = symbols[i].data_len;
    }
    return longest;
}

}  // namespace

s32 vrs_fec::get_repaire_data_size(zavfec_source_sym_t* sources, s32 count) { return longest_kept(sources, count); }

s32 vrs_fec::get_max_source_data_size(zavfec_repaire_sym_t* repairs, s32 count) { return longest_kept(repairs, count); }
