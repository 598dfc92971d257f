# vantiro_embed_file(TARGET FILE NAMESPACE_FUNCTION): compiles FILE's bytes
# into TARGET as `std::span<const std::uint8_t> FUNCTION()` in namespace
# vantiro. Regenerated whenever FILE changes.
function(vantiro_embed_file TARGET FILE FUNCTION)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${FILE}")
  file(READ "${FILE}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  set(out "${CMAKE_BINARY_DIR}/generated/${FUNCTION}.cpp")
  file(WRITE "${out}.tmp" "// Generated from ${FILE}.\n#include <cstdint>\n#include <span>\n\nnamespace vantiro {\nnamespace {\nconst std::uint8_t Bytes[] = {\n${bytes}};\n}  // namespace\n\nstd::span<const std::uint8_t> ${FUNCTION}() { return Bytes; }\n\n}  // namespace vantiro\n")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  target_sources(${TARGET} PRIVATE "${out}")
endfunction()
