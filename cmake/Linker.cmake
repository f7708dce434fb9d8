# Links with lld where the toolchain has it: the test programs are large and carry debug
# information, and the default linker spends about three times as long on each of them, which
# is most of a build's time on a machine with few cores.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" QORA_LINKER_LLD)
if(QORA_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
endif()
