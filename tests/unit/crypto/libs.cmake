# The cipher is checked against OpenSSL's DES, through its legacy interface.
find_package(OpenSSL REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
