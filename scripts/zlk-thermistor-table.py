#!/usr/bin/env python3
"""Prints the body of the thermistor table in zlk/ThermistorTable.h.

The cameras' thermistor is known at six temperatures. A Steinhart-Hart curve
(1/T = a + b ln R + c ln^3 R) is fitted to them by least squares; the remaining
misfit, as a ratio in log space, is interpolated linearly between the six points
and applied to the curve, so the six known values come out exact and the table
stays smooth and falling.
"""
import math

KNOWN = {-50: 505.7038, 0: 32.7421, 25: 10.0, 50: 3.5893, 75: 1.4703, 113: 0.4654}
KELVIN = 273.15


def solve(matrix, vector):
    n = len(vector)
    m = [row[:] + [v] for row, v in zip(matrix, vector)]
    for i in range(n):
        pivot = max(range(i, n), key=lambda k: abs(m[k][i]))
        m[i], m[pivot] = m[pivot], m[i]
        for k in range(i + 1, n):
            f = m[k][i] / m[i][i]
            for j in range(i, n + 1):
                m[k][j] -= f * m[i][j]
    x = [0.0] * n
    for i in reversed(range(n)):
        x[i] = (m[i][n] - sum(m[i][j] * x[j] for j in range(i + 1, n))) / m[i][i]
    return x


def fit():
    rows, ys = [], []
    for t, r in KNOWN.items():
        ln = math.log(r * 1000.0)
        rows.append([1.0, ln, ln ** 3])
        ys.append(1.0 / (t + KELVIN))
    normal = [[sum(row[i] * row[j] for row in rows) for j in range(3)] for i in range(3)]
    rhs = [sum(row[i] * y for row, y in zip(rows, ys)) for i in range(3)]
    return solve(normal, rhs)


def curve(coefficients, t):
    a, b, c = coefficients
    y = 1.0 / (t + KELVIN)
    x = (a - y) / c
    q = b / (3.0 * c)
    s = math.sqrt(q ** 3 + x * x / 4.0)
    ln = math.copysign(abs(s - x / 2.0) ** (1 / 3), s - x / 2.0) - math.copysign(
        abs(s + x / 2.0) ** (1 / 3), s + x / 2.0)
    return math.exp(ln) / 1000.0


def main():
    coefficients = fit()
    known = sorted(KNOWN)
    misfit = {t: math.log(KNOWN[t] / curve(coefficients, t)) for t in known}
    values = []
    for t in range(-50, 114):
        if t in KNOWN:
            values.append((t, KNOWN[t]))
            continue
        upper = next(k for k in known if k > t)
        lower = max(k for k in known if k < t)
        share = (t - lower) / (upper - lower)
        correction = misfit[lower] + share * (misfit[upper] - misfit[lower])
        values.append((t, round(curve(coefficients, t) * math.exp(correction), 4)))
    for (_, r0), (_, r1) in zip(values, values[1:]):
        assert r1 < r0, "the table must fall"
    for t, r in values:
        print(f"    {{{t}, {r:.4f}}},")


if __name__ == "__main__":
    main()
