# What `cmake --install build --prefix P` puts under P:
#   lib/            libqv, libqvcollections (and velmora with the two platform
#                   libraries it stands on), each with a version and SONAME
#   bin/            qvtool
#   include/qvcollections/
#                   the runtime's public headers (qv.h, qv/) and the
#                   collections' interface headers with the headers they
#                   include, nothing else of the collections' sources
#   include/velmora/
#                   velmora's header and the framework and event-model
#                   headers it includes
#   lib/cmake/qvcollections/
#                   the package: find_package(qvcollections) gives qv::qv and
#                   qv::qvcollections, finding their dependencies
#   lib/cmake/velmora/
#                   find_package(velmora) gives qv::velmora
#   lib/pkgconfig/qvcollections.pc
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qvcollections)
set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvcollections)

# The dependencies an installed package finds for a consumer, each with a
# Find module in cmake/ or one of CMake's own. A shared library that links a
# dependency privately still needs it found, so that the consumer's link
# can resolve the library's own references to it.
set(QV_PACKAGE_DEPENDENCIES LMDB)

foreach(lib qv qvcollections velmora gaudi event)
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
endforeach()
set_target_properties(qvtool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
target_include_directories(qv INTERFACE $<INSTALL_INTERFACE:${QV_INCLUDE_DIR}>)
target_include_directories(qvcollections INTERFACE $<INSTALL_INTERFACE:${QV_INCLUDE_DIR}>)

# qv_header_closure(<out> <root> <headers...>): the headers (relative to
# <root>) with every header they include from <root>, transitively. CMake
# configures again when one of them changes, so that a new include is
# installed too.
function(qv_header_closure out root)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen OR NOT EXISTS ${root}/${header})
      continue()
    endif()
    list(APPEND seen ${header})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${root}/${header})
    file(STRINGS ${root}/${header} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The collections' interface: the collections and their iterators, the
# framework an application derives from (comparators, administrators), the
# invariant checkers, and the Java bridge's entry points.
qv_header_closure(qv_collection_headers ${PROJECT_SOURCE_DIR}/collections
  tree/qvTreeSet.h tree/qvTreeMap.h tree/qvList.h
  tree/qvTreeIterator.h tree/qvTreeMapIterators.h tree/qvTreeListIterator.h
  hash/qvHashSet.h hash/qvHashMap.h hash/qvHashMapEntry.h
  hash/qvHashIterator.h hash/qvHashMapIterators.h
  framework/qvCollection.h framework/qvCoItr.h framework/qvCompare.h
  framework/qvTreeAdmin.h framework/qvHashAdmin.h
  btree/qvBTreeChecker.h btree/qvBTreeMapChecker.h btree/qvTreeListChecker.h
  hash/qvHashChecker.h hash/qvHashMapChecker.h
  java/qvJniTypes.h java/qvJavaOid.h java/qvJavaPersistor.h)
foreach(header ${qv_collection_headers})
  get_filename_component(subdir ${header} DIRECTORY)
  install(FILES collections/${header} DESTINATION ${QV_INCLUDE_DIR}/${subdir} COMPONENT qvcollections)
endforeach()
install(DIRECTORY platform/qv/include/ DESTINATION ${QV_INCLUDE_DIR} COMPONENT qvcollections
  FILES_MATCHING PATTERN "*.h")

install(TARGETS qv qvcollections EXPORT qvcollectionsTargets COMPONENT qvcollections
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qvtool COMPONENT qvcollections RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT qvcollectionsTargets NAMESPACE qv:: DESTINATION ${QV_CMAKE_DIR} COMPONENT qvcollections)
configure_package_config_file(cmake/qvcollectionsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qvcollectionsConfig.cmake INSTALL_DESTINATION ${QV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvcollectionsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
set(qv_find_modules)
foreach(dep ${QV_PACKAGE_DEPENDENCIES})
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/Find${dep}.cmake)
    list(APPEND qv_find_modules cmake/Find${dep}.cmake)
  endif()
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/qvcollectionsConfig.cmake ${PROJECT_BINARY_DIR}/qvcollectionsConfigVersion.cmake
  ${qv_find_modules} DESTINATION ${QV_CMAKE_DIR} COMPONENT qvcollections)

# The .pc file finds the prefix from where it lies, so that it holds for
# whatever prefix `cmake --install --prefix` is given.
file(RELATIVE_PATH QV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")
configure_file(cmake/qvcollections.pc.in ${PROJECT_BINARY_DIR}/qvcollections.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvcollections.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT qvcollections)

# velmora: a deliverable of its own, sharing nothing with the collections.
set(VELMORA_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
foreach(lib velmora gaudi event)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${VELMORA_INCLUDE_DIR}>)
endforeach()
install(FILES velmora/Velmora.h DESTINATION ${VELMORA_INCLUDE_DIR} COMPONENT velmora)
install(DIRECTORY platform/gaudi/include/ platform/event/include/ DESTINATION ${VELMORA_INCLUDE_DIR}
  COMPONENT velmora FILES_MATCHING PATTERN "*.h")
install(TARGETS velmora gaudi event EXPORT velmoraTargets COMPONENT velmora
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT velmoraTargets NAMESPACE qv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmora COMPONENT velmora)
file(WRITE ${PROJECT_BINARY_DIR}/velmoraConfig.cmake
  "include(\${CMAKE_CURRENT_LIST_DIR}/velmoraTargets.cmake)\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/velmoraConfig.cmake ${PROJECT_BINARY_DIR}/velmoraConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/velmora COMPONENT velmora)
