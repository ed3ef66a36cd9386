// The pomeridge commands; each takes the arguments after the command word.
#pragma once

int CommandInfo(int argc, char** argv);
int CommandLs(int argc, char** argv);
int CommandCat(int argc, char** argv);
