# 32-bit x86 build on an x86-64 machine with g++-12-multilib: the same compiler with -m32.
# The programs run natively, so this is not a cross build.
#
# g++-12-multilib leaves out the /usr/include/asm link that gcc-multilib adds (in Debian 12
# gcc-multilib removes the cross compilers); the kernel's x86 headers serve both word sizes,
# so they are searched last, after the 32-bit C library's own.
foreach(language C CXX)
  set(CMAKE_${language}_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
endforeach()
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
