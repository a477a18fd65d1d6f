# Runs the generator's evaluation mode into a fresh folder and checks what it wrote and refused.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${GENERATOR}" --evaluation "${OUT}/set" --small --seed 4
  RESULT_VARIABLE status ERROR_VARIABLE messages)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "evaluation mode exited with ${status}: ${messages}")
endif()
foreach(product plate bar)
  file(GLOB_RECURSE pictures "${OUT}/set/${product}/*.jpg")
  file(GLOB_RECURSE masks "${OUT}/set/${product}/*_mask.png")
  list(LENGTH pictures picture_count)
  list(LENGTH masks mask_count)
  if(NOT picture_count EQUAL 20 OR NOT mask_count EQUAL 10)
    message(FATAL_ERROR "${product}: ${picture_count} pictures and ${mask_count} masks, not 20 and 10")
  endif()
  foreach(name param.csv pictures.csv model/good_01.jpg good/good_05.jpg bad/scratch/scratch_02.jpg
      bad/chip/chip_02_mask.png)
    if(NOT EXISTS "${OUT}/set/${product}/${name}")
      message(FATAL_ERROR "missing ${product}/${name}")
    endif()
  endforeach()
endforeach()
file(READ "${OUT}/set/plate/param.csv" param)
if(NOT param STREQUAL "width,height\n220,320\n")
  message(FATAL_ERROR "unexpected plate/param.csv: '${param}'")
endif()

# The same seed gives the same bytes.
execute_process(COMMAND "${GENERATOR}" --evaluation "${OUT}/again" --small --seed 4 --product bar
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
foreach(name pictures.csv model/good_03.jpg bad/stain/stain_01.jpg bad/stain/stain_01_mask.png)
  file(SHA256 "${OUT}/set/bar/${name}" first)
  file(SHA256 "${OUT}/again/bar/${name}" second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "bar/${name} differs between two runs with the same seed")
  endif()
endforeach()

# A second run into the same folder is refused and changes nothing.
file(SHA256 "${OUT}/set/plate/pictures.csv" before)
execute_process(COMMAND "${GENERATOR}" --evaluation "${OUT}/set" --small --seed 5
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE messages)
file(SHA256 "${OUT}/set/plate/pictures.csv" after)
if(NOT status EQUAL 1 OR NOT messages MATCHES "plate already exists" OR NOT before STREQUAL after)
  message(FATAL_ERROR "rerun over a set: exit ${status}, '${messages}'")
endif()

execute_process(COMMAND "${GENERATOR}" --evaluation "${OUT}/set" --count-good many
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE messages)
if(NOT status EQUAL 2 OR NOT messages MATCHES "--count-good needs a whole number")
  message(FATAL_ERROR "bad count: exit ${status}, '${messages}'")
endif()
execute_process(COMMAND "${GENERATOR}" --help RESULT_VARIABLE status OUTPUT_VARIABLE usage)
if(NOT status EQUAL 0 OR NOT usage MATCHES "_mask.png")
  message(FATAL_ERROR "--help: exit ${status}, '${usage}'")
endif()
file(REMOVE_RECURSE "${OUT}")
