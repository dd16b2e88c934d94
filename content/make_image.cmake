# Stages the web content image and packs it with mkfs.cramfs.
# Run by content/CMakeLists.txt with SOURCE_DIR, STAGE_DIR, IMAGE, MSGFMT,
# MKFS_CRAMFS and DOMAIN set.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR})

# Everything but the build files, the catalogue sources and hidden files.
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(file ${files})
  if(file MATCHES "^po/" OR file MATCHES "(^|/)CMakeLists\\.txt$" OR file MATCHES "\\.cmake$"
     OR file MATCHES "(^|/)\\.")
    continue()
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${file} DESTINATION ${STAGE_DIR}/${dir})
endforeach()

# One catalogue per language: po/<language>.po.
file(GLOB catalogues ${SOURCE_DIR}/po/*.po)
foreach(po ${catalogues})
  get_filename_component(language ${po} NAME_WE)
  set(dir ${STAGE_DIR}/locale/${language}/LC_MESSAGES)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${MSGFMT} --check -o ${dir}/${DOMAIN}.mo ${po} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Plain modes whatever the umask of the build or the modes of the sources:
# the image is read-only and world-readable on the device.
file(GLOB_RECURSE dirs LIST_DIRECTORIES true ${STAGE_DIR}/*)
foreach(dir ${STAGE_DIR} ${dirs})
  if(IS_DIRECTORY ${dir})
    file(CHMOD ${dir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
  else()
    file(CHMOD ${dir} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()

# Written beside the target and renamed, so an interrupted build leaves no
# half-written image that looks up to date.
execute_process(COMMAND ${MKFS_CRAMFS} -n vym ${STAGE_DIR} ${IMAGE}.part COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${IMAGE}.part ${IMAGE})
