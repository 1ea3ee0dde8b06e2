# The product: a small executable that decides single-instance questions itself and loads
# the GTK backend (libcorvala_gtk.so) only in the primary process.
if(TARGET corvala_app)
    add_executable(corvala_desktop ${PROJECT_SOURCE_DIR}/src/main.cpp)
    target_link_libraries(corvala_desktop PRIVATE corvala_app)
    target_compile_options(corvala_desktop PRIVATE ${CORVALA_WARNINGS})
    # The two GPU-preference values are dynamic symbols of the executable.
    target_link_options(corvala_desktop PRIVATE
        -Wl,--export-dynamic-symbol=NvOptimusEnablement
        -Wl,--export-dynamic-symbol=AmdPowerXpressRequestHighPerformance)
    # Building the client alone (`make run`) still builds its backend and checks the record.
    if(TARGET corvala_gtk)
        add_dependencies(corvala_desktop corvala_gtk)
    endif()
    if(TARGET capability_record)
        add_dependencies(corvala_desktop capability_record)
    endif()
    install(TARGETS corvala_desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
