import "./ui/app.js?build=c262c6d8af4b";
