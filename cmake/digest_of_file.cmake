# cmake -DCORE_FILE=... -DTEMPLATE=... -DOUTPUT=... -P digest_of_file.cmake
file(SHA256 ${CORE_FILE} NORVALE_CORE_SHA256)
configure_file(${TEMPLATE} ${OUTPUT}.tmp @ONLY)
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
