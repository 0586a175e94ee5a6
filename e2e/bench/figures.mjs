// Small helpers the benchmarks share: percentiles of timings, their printing, and a fixed,
// spread-out sequence of page offsets.

// The p-th percentile (nearest rank) of a list of numbers.
export function percentile(values, p) {
    const sorted = [...values].sort((a, b) => a - b);
    const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
    return sorted[index];
}

export const median = (values) => percentile(values, 50);

export const ms = (value) => `${value.toFixed(2)} ms`;

// A fixed, spread-out sequence of page offsets over a result of `total` rows.
export function offsets(total, count) {
    const out = [];
    let x = 12345;
    for (let i = 0; i < count; i += 1) {
        x = (x * 1103515245 + 12345) % 2147483648;
        out.push(x % (total - 100));
    }
    return out;
}
