// oauth: sources of this module live beside this file.
namespace mirvel::oauth {}
