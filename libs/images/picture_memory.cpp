#include "libs/images/picture_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nalvo::images {

void returnFreedPictureMemory()
{
#if defined(__GLIBC__)
    // Setting the threshold also stops it from growing on its own.
    mallopt(M_MMAP_THRESHOLD, int(kPictureBlockBytes));
#endif
}

} // namespace nalvo::images
