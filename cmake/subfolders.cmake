# corvala_add_subfolders(): every subfolder of the current source folder that has a
# CMakeLists.txt, added in name order. tests/ and bench/ hold one group a folder; a folder with
# groups of its own below it calls this again.
function(corvala_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
