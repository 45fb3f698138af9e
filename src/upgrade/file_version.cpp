// The product's file version, placed in every executable that links qelvaro_file_version.
#include "upgrade/version.h"

QELVARO_EMBED_FILE_VERSION(QELVARO_PRODUCT_FILE_VERSION)
