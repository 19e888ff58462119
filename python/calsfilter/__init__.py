# SPDX-License-Identifier: MIT
"""calsfilter: CALS Type 1, CALS Type 2 and CT4 raster files as numpy arrays.

True is black. load gives True where the page has ink, as the files store it; numpy.asarray of
a Pillow mode "1" image gives True where it is white. Give save the Pillow image itself (it
takes mode "1" images as well as arrays), not numpy.asarray(image), or it writes a negative.

    import calsfilter
    calsfilter.info("drawing.cal")            # Info(format='cals1', width=..., dpi=(400, 400), ...)
    page = calsfilter.load("drawing.cal")     # bool array (height, width), True = black, upright
    calsfilter.save("drawing.ct4", page, dpi=400)

The package calls the calsfilter library through ctypes. A missing file raises
FileNotFoundError, one that may not be read PermissionError, as open() does; the filter's own
refusals raise CalsError, an OSError whose errno is the filter's result code. A value that
cannot be written as given is a CalsWarning. `import calsfilter.pillow` makes Pillow open and
save the three formats; convert_many converts a batch on a process pool or a Dask cluster.
"""

from ._files import DEFAULT_MAX_BYTES, DEFAULT_MAX_PIXELS, CalsError, CalsWarning, Info, info, load, save
from ._library import library as _load_library
from ._batch import Conversion, convert_many

__version__ = "0.2.0"
__all__ = ["CalsError", "CalsWarning", "Conversion", "DEFAULT_MAX_BYTES", "DEFAULT_MAX_PIXELS", "Info", "convert_many",
           "info", "load", "save"]

# Loaded, and its records checked, at import: a package and library that disagree fail here.
_load_library()
