// term: sources of this module live beside this file.
namespace mirvel::term {}
