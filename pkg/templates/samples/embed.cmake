# Writes the sample data files of SAMPLES_DIR into OUTPUT as constant C++ data.
file(GLOB sample_files RELATIVE ${SAMPLES_DIR} ${SAMPLES_DIR}/*.json)
list(SORT sample_files)
set(delimiter "korvanta_sample")
set(body "")
foreach(name IN LISTS sample_files)
  file(READ ${SAMPLES_DIR}/${name} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the embedding delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new
  "// Generated from the sample data files; edit those instead.\n"
  "#include \"pkg/templates/samples/samples.h\"\n\n"
  "namespace templates::samples {\n\n"
  "namespace {\n"
  "constexpr SampleFile kFiles[] = {\n${body}};\n"
  "}  // namespace\n\n"
  "std::span<const SampleFile> Files() { return kFiles; }\n\n"
  "}  // namespace templates::samples\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
