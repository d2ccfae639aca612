# Install rules (cmake --install, GNU install folders):
#   <bindir>/MorvaneTorrent
#   <libdir>/morvanetorrent/librimeflow.so    the engine, private to the program
#   <datadir>/applications, icons/hicolor, metainfo, <mandir>/man1
# The style, images and the empty database template are built into the program.
include(GNUInstallDirs)

# The desktop entry's id, which also names the icon and the AppStream component.
set(MT_APP_ID net.vexasoft.MorvaneTorrent)
set(MT_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/morvanetorrent)

install(TARGETS MorvaneTorrent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS rimeflow
  LIBRARY DESTINATION ${MT_PRIVATE_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The binding loads librimeflow.so by name; that dlopen() is made inside Qt Core, and the
# dynamic loader then searches the executable's DT_RPATH but not its DT_RUNPATH. So the
# program carries an old-style RPATH, relative to itself, so that an installed tree works
# wherever it lies (a DESTDIR, a package unpacked for a check).
file(RELATIVE_PATH mt_bin_to_engine ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/morvanetorrent)
set_target_properties(MorvaneTorrent PROPERTIES INSTALL_RPATH "$ORIGIN/${mt_bin_to_engine}")
target_link_options(MorvaneTorrent PRIVATE "LINKER:--disable-new-dtags")

set(mt_data ${PROJECT_SOURCE_DIR}/data)
install(FILES ${mt_data}/${MT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${mt_data}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
configure_file(${mt_data}/${MT_APP_ID}.metainfo.xml.in ${PROJECT_BINARY_DIR}/data/${MT_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/${MT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${mt_data}/MorvaneTorrent.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
