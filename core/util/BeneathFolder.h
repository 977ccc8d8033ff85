#pragma once
// Names below a folder others write into, resolved without following any
// link: CBeneathFolder lives in the platform layer (platform/fs), so that
// the TFTP server's writer and the program's own reads, moves and removals
// below the Upload folder share one implementation. Code above the
// platform layer includes it through this header.
#include "platform/fs/BeneathFolder.h"
