"""Reads one image HDU with astropy, as an independent check of the FITS reader.

Usage: /usr/bin/python3 astropy_image.py FILE HDU OUTPUT

Prints the data shape (numpy order) on the first line and then the header cards,
one per line without trailing blanks. Writes to OUTPUT the samples as a 16-bit
reader must hold them, little-endian uint16 in file order: physical values
(BZERO and BSCALE applied) clipped to 0..65535 and truncated for data of up to 16
bits; for deeper data the finite minimum..maximum rescaled to 0..65535.
"""

import sys
import warnings

import numpy as np
from astropy.io import fits


def sixteen_bit(header, raw):
    physical = raw.astype(np.float64) * header.get("BSCALE", 1.0) + header.get("BZERO", 0.0)
    if abs(header["BITPIX"]) <= 16:
        return np.trunc(np.clip(physical, 0, 65535))
    finite = physical[np.isfinite(physical)]
    low, high = finite.min(), finite.max()
    with np.errstate(divide="ignore", invalid="ignore"):
        scaled = (physical - low) / ((high - low) / 65535)
    scaled = np.nan_to_num(scaled, nan=0.0, posinf=65535, neginf=0)
    return np.trunc(np.clip(scaled, 0, 65535))


def main():
    warnings.simplefilter("ignore")  # remarks on non-standard cards go to stderr
    path, hdu, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with fits.open(path, do_not_scale_image_data=True) as hdus:
        header = hdus[hdu].header
        raw = hdus[hdu].data
        sixteen_bit(header, raw).astype("<u2").tofile(output)
        print(" ".join(str(size) for size in raw.shape))
        for card in header.cards:
            print(card.image.rstrip())


if __name__ == "__main__":
    main()
