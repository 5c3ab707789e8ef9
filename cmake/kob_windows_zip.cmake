# make windows-zip: the Windows programs with the README and the licence in
# one folder of a zip, build-windows/kob-VERSION-windows-x86_64.zip. Each
# program is whole in itself (linked statically: no DLL beyond the
# system's, which tests/windows/check-zip checks).
set(KOB_ZIP_FOLDER kob-${PROJECT_VERSION}-windows-x86_64)
set(zip_programs "")
foreach(program kob kobc)
  if(TARGET ${program})
    list(APPEND zip_programs $<TARGET_FILE:${program}>)
  endif()
endforeach()
add_custom_target(windows_zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KOB_ZIP_FOLDER} ${KOB_ZIP_FOLDER}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KOB_ZIP_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E copy ${zip_programs} ${KOB_ROOT}/README.md ${KOB_ROOT}/LICENSE ${KOB_ZIP_FOLDER}/
  COMMAND ${CMAKE_COMMAND} -E tar cf ${KOB_ZIP_FOLDER}.zip --format=zip ${KOB_ZIP_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KOB_ZIP_FOLDER}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making ${KOB_ZIP_FOLDER}.zip"
  VERBATIM)
foreach(program kob kobc)
  if(TARGET ${program})
    add_dependencies(windows_zip ${program})
  endif()
endforeach()
