# Run times (seconds, roughly, of the slower of the Release and the
# AddressSanitizer + UndefinedBehaviorSanitizer builds) of the longest
# GoogleTest cases, as COST: ctest -j starts them first.  Read by ctest after the discovered
# GoogleTest cases are added; a name that is not a test here (a program not
# built, a renamed case) is passed over.  The order only moves the slow tests
# forward: every test still runs.
foreach(test_cost
    "ToleranceStudy.PermeableSpreadsMatchAFullSolvePerTrial;100"
    "BadInputMatrix.EverySwitchWithHostileValuesEndsCleanly;40"
    "CommandOutputs.EveryCommandWritesThroughTheStagedSet;30"
    "GoldenOutputs.EveryCaseGivesTheKeptFilesConsoleAndStatus;27"
    "KilledRuns.LeaveEveryFileOldOrNewAndComplete;11"
    "MaterialDoors.EveryCommandGivesTheHarmonicsOfTheDesignAtItsPermeability;9"
    "DesignPath.SweepRowsWriteTheCommandLinesFilesForEveryKindOfRequest;8"
    "PermeableDesign.MeetsTheRequestWithTheFieldAtMur;6"
    "ConcurrentRuns.OfOneNameLeaveTheWholeSetOfOne;6"
    "SortCommand.BatchClaimsEveryBuiltTable;6"
    "ToleranceCommand.SamplesAreAsBuiltTablesWithTheStudysHarmonics;4"
    "Temperature.DesignAtSixtyDegreesMeetsItsRequestThereInEveryDoor;4"
    "Faults.FileSystemAndConverterFaultsEndClearly;4"
    "Temperature.ABlockThatPassesAtTwentyDegreesFailsAtSixtyAndTheHotterRingIsLarger;4"
    "ParallelRuns.EightDesignsAtOnceInOneFolder;4")
  list(GET test_cost 0 name)
  list(GET test_cost 1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
