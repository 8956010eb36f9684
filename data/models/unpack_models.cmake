# Unpacks the model files named in `files` (paths inside the npm package's tarball) into `destination`,
# after checking that the tarball is there and is the pinned one: a build after the cache was emptied or
# damaged stops with what to do, not with a file it cannot find.
#   cmake -D tarball=T -D sha256=H -D hint=TEXT -D destination=DIR -D "files=A;B" -P unpack_models.cmake
if(NOT EXISTS "${tarball}")
    message(FATAL_ERROR "The speech embedding's models are missing: ${tarball} is gone; ${hint}.")
endif()
file(SHA256 "${tarball}" actual)
if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "${tarball} has the sha256 ${actual}, not the pinned ${sha256}: delete it and ${hint}.")
endif()
file(MAKE_DIRECTORY "${destination}")
file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${destination}" PATTERNS ${files})
foreach(file IN LISTS files)
    if(NOT EXISTS "${destination}/${file}")
        message(FATAL_ERROR "${tarball} holds no ${file}")
    endif()
    # The tarball's old time stamps would leave the unpacked file older than the build rule's output.
    file(TOUCH_NOCREATE "${destination}/${file}")
endforeach()
